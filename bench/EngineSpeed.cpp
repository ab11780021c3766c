// EngineSpeed.cpp: the engine alone on one core against memcpy of the
// same bytes, measured side by side in one run.
//
// Pages: the generated A4 sample page at 200, 300 and 600 DPI, and a letter
// (a few lines of text on white paper, the rest of the A4 page blank) at
// 300 and 600 DPI. Each repetition times the engine fed in the
// FringeRemoval command's strips and then a memcpy of the page's bytes;
// the table shows medians over the repetitions and the ratio engine/copy
// ("copies": the engine's time counted in page copies).
//
// Each kernel path that the processor runs is timed separately (SSE2, the
// baseline, and AVX2). With --stages the engine is also run cut short
// after each stage, so that the differences of the medians give the time
// of each stage: line bookkeeping and copies, candidate test, truncated
// planes, window statistics, and medians with the correction.
//
// Usage: fr_bench_engine_speed [--reps N] [--page NAME] [--path NAME] [--stages] [--reference]
//   --reps N       repetitions per page (default 7)
//   --page NAME    only the page of that name ("A4 sample 600", "letter 300")
//   --path NAME    only the kernel path of that name ("SSE2", "AVX2")
//   --stages       the time split by stage
//   --reference    also time the plain whole-image reference (slow)
// Run a Release build; the program is single-threaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/CImageFringeRemoval.h"
#include "engine/FringeKernels.h"
#include "samplegen/SamplePage.h"
#include "testing/CommandStrips.h"
#include "testing/ReferenceFilter.h"

namespace {

struct Page {
  std::string name;
  samplegen::SamplePage page;
};

// A letter: the sample page's first few text lines on its own paper. The
// rest of the page, the stamp included, becomes paper copied from the top
// margin, so the noise of the scan stays.
samplegen::SamplePage letterPage(unsigned int dpi) {
  samplegen::SamplePage page = samplegen::makeSamplePage(samplegen::a4Page(dpi));
  const samplegen::SampleLayout& layout = page.layout;
  const unsigned int margin = layout.text.top;
  const double pitch = std::max(6.0, dpi * 0.075) * 2.4;
  const unsigned int keepEnd = layout.text.top + static_cast<unsigned int>(6 * pitch);
  const std::size_t bytes = 3 * std::size_t{page.params.width};
  for (unsigned int y = 0; y < page.params.height; ++y) {
    unsigned char* line = page.pixels.data() + y * page.stride;
    const unsigned char* paper = page.pixels.data() + (y % margin) * page.stride;
    if (y < margin) continue;
    if (y >= keepEnd) {
      std::memcpy(line, paper, bytes);
    } else if (y >= layout.stamp.top && y < layout.stamp.bottom) {
      const std::size_t from = 3 * std::size_t{layout.stamp.left};
      std::memcpy(line + from, paper + from, 3 * std::size_t{layout.stamp.right} - from);
    }
  }
  return page;
}

// Processor time of the program (std::clock), so that a busy machine's
// preemptions do not count; where the C library's clock is wall time (the
// Windows runtime), it is wall time.
double msSince(std::clock_t start) {
  return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

unsigned int paddingOf(const samplegen::SamplePage& page) {
  return static_cast<unsigned int>(page.stride - 3 * std::size_t{page.params.width} + 1);
}

double timeEngine(const samplegen::SamplePage& page, std::vector<unsigned char>& out) {
  const std::clock_t start = std::clock();
  CImageFringeRemoval filter;
  filter.Create(page.params.dpi, paddingOf(page));
  const unsigned long long written = reference::filterInCommandStrips(
      filter, page.params.width, page.params.height, page.pixels.data(), page.stride, out.data());
  const double ms = msSince(start);
  if (written != out.size()) {
    std::fprintf(stderr, "the engine refused the page\n");
    std::exit(1);
  }
  return ms;
}

using fr::engine::KernelPath;
using fr::engine::Stage;

double medianEngine(const samplegen::SamplePage& page, std::vector<unsigned char>& out, int reps,
                    Stage stage) {
  fr::engine::setStageLimit(stage);
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) times.push_back(timeEngine(page, out));
  fr::engine::setStageLimit(Stage::kAll);
  return median(times);
}

double timeCopy(const samplegen::SamplePage& page, std::vector<unsigned char>& out) {
  const std::clock_t start = std::clock();
  std::memcpy(out.data(), page.pixels.data(), page.pixels.size());
  const double ms = msSince(start);
  // Keeps the copy from being dropped.
  if (out[out.size() / 2] != page.pixels[out.size() / 2]) std::exit(1);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 7;
  bool withReference = false;
  bool withStages = false;
  std::string only, onlyPath;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--reps") == 0 && a + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--page") == 0 && a + 1 < argc) {
      only = argv[++a];
    } else if (std::strcmp(argv[a], "--path") == 0 && a + 1 < argc) {
      onlyPath = argv[++a];
    } else if (std::strcmp(argv[a], "--stages") == 0) {
      withStages = true;
    } else if (std::strcmp(argv[a], "--reference") == 0) {
      withReference = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--reps N] [--page NAME] [--path NAME] [--stages] [--reference]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<Page> pages;
  for (unsigned int dpi : {200u, 300u, 600u}) {
    pages.push_back(
        {"A4 sample " + std::to_string(dpi), samplegen::makeSamplePage(samplegen::a4Page(dpi))});
  }
  for (unsigned int dpi : {300u, 600u}) {
    pages.push_back({"letter " + std::to_string(dpi), letterPage(dpi)});
  }

  std::vector<KernelPath> paths;
  for (KernelPath path : {KernelPath::kBaseline, KernelPath::kAvx2}) {
    if (!fr::engine::kernelPathAvailable(path)) continue;
    fr::engine::selectKernelPath(path);
    if (onlyPath.empty() || onlyPath == fr::engine::activeKernels().name) paths.push_back(path);
  }
  std::printf("%-16s %11s %-8s %9s %9s %8s %10s\n", "page", "size", "path", "engine", "memcpy",
              "copies", "Mpixel/s");
  for (const Page& p : pages) {
    if (!only.empty() && p.name != only) continue;
    const samplegen::SamplePage& page = p.page;
    const std::string size =
        std::to_string(page.params.width) + "x" + std::to_string(page.params.height);
    std::vector<unsigned char> out(page.pixels.size());
    for (KernelPath path : paths) {
      fr::engine::selectKernelPath(path);
      std::vector<double> engine, copy;
      timeEngine(page, out);  // warm-up: page faults of the output, caches
      timeCopy(page, out);
      for (int r = 0; r < reps; ++r) {
        engine.push_back(timeEngine(page, out));
        copy.push_back(timeCopy(page, out));
      }
      const double e = median(engine), c = median(copy);
      const double mpix = static_cast<double>(page.params.width) * page.params.height / 1e3 / e;
      std::printf("%-16s %11s %-8s %7.1fms %7.2fms %8.1f %10.0f\n", p.name.c_str(), size.c_str(),
                  fr::engine::activeKernels().name, e, c, e / c, mpix);
      if (withStages) {
        const Stage cuts[] = {Stage::kLines, Stage::kCandidates, Stage::kPlanes, Stage::kWindows};
        const char* names[] = {"lines", "candidates", "planes", "windows", "medians"};
        double before = 0.0;
        std::printf("%30s stages:", "");
        for (int k = 0; k < 5; ++k) {
          const double at = k < 4 ? medianEngine(page, out, reps, cuts[k]) : e;
          std::printf(" %s %.1f ms (%.1f copies)%s", names[k], at - before, (at - before) / c,
                      k < 4 ? "," : "\n");
          before = at;
        }
      }
    }
    fr::engine::resetKernelPath();
    if (withReference) {
      const std::clock_t start = std::clock();
      reference::filterImage(page.pixels.data(), out.data(), page.params.width, page.params.height,
                             page.stride, page.params.dpi);
      std::printf("%-16s %11s %7.1fms (plain reference, one run)\n", p.name.c_str(), "",
                  msSince(start));
    }
  }
  return 0;
}
