// FringeExample.cpp: cleans the project's own synthetic scan and shows the
// result.
//
//   fr_example [OUTPUT_FOLDER] [--dpi N]
//
// Generates an A4 sample page (300 DPI unless --dpi says otherwise), filters
// it through the engine in the strips that the FringeRemoval command uses,
// and writes sample.ppm (the scan), sample-clean.ppm (the result) and
// sample-compare.ppm (the two side by side) into OUTPUT_FOLDER (default: the
// current folder, created when missing). Prints one line of figures.
// Exit code 0 on success, 1 on a failure, 2 on bad arguments.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/CImageFringeRemoval.h"
#include "examples/PpmWriter.h"
#include "samplegen/SamplePage.h"

namespace {

struct Options {
  std::string folder = ".";
  unsigned int dpi = 300;
};

bool parse(int argc, char** argv, Options* options) {
  bool haveFolder = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--dpi" && k + 1 < argc) {
      char* end = nullptr;
      const long dpi = std::strtol(argv[++k], &end, 10);
      if (*end != '\0' || dpi < 50 || dpi > 1200) return false;
      options->dpi = static_cast<unsigned int>(dpi);
    } else if (!arg.empty() && arg[0] != '-' && !haveFolder) {
      options->folder = arg;
      haveFolder = true;
    } else {
      return false;
    }
  }
  return true;
}

// Feeds the page through the filter as the command does: strips of
// height / 50 lines (the whole page below 400 lines), the rest as a closing
// strip, then the flush. Returns the number of strips, or -1 when refused.
int filterInStrips(const samplegen::SamplePage& page, unsigned char* out) {
  const unsigned int width = page.params.width, height = page.params.height;
  CImageFringeRemoval filter;
  filter.Create(page.params.dpi,
                static_cast<unsigned int>(page.stride - 3 * std::size_t{width} + 1));
  unsigned int strip = static_cast<unsigned int>(std::floor(height / 50.0));
  if (strip < 8) strip = height;
  const unsigned char* from = page.pixels.data();
  int strips = 0;
  for (unsigned int line = 0; line < height;) {
    const unsigned long written = filter.Apply(width, strip, 24, from, fsMiddle, out);
    if (written == CImageFringeRemoval::c_nRefused) return -1;
    ++strips;
    line += strip;
    from += page.stride * strip;
    out += written;
    if (static_cast<unsigned long long>(line) + strip >= height) {
      const unsigned int remaining = height - line;
      if (remaining != 0) {
        out += filter.Apply(width, remaining, 24, from, fsMiddle, out);
        ++strips;
      }
      filter.Apply(width, remaining, 24, nullptr, fsLast, out);
      break;
    }
  }
  return strips;
}

std::vector<unsigned char> sideBySide(const samplegen::SamplePage& page,
                                      const std::vector<unsigned char>& clean,
                                      std::size_t* stride) {
  const std::size_t line = 3 * std::size_t{page.params.width};
  const std::size_t gap = 3 * 8;  // a grey bar between the two halves
  *stride = 2 * line + gap;
  std::vector<unsigned char> both(*stride * page.params.height, 128);
  for (unsigned int y = 0; y < page.params.height; ++y) {
    std::memcpy(&both[y * *stride], &page.pixels[y * page.stride], line);
    std::memcpy(&both[y * *stride + line + gap], &clean[y * page.stride], line);
  }
  return both;
}

int run(const Options& options) {
  namespace fs = std::filesystem;
  fs::create_directories(options.folder);
  const samplegen::SamplePage page = samplegen::makeSamplePage(samplegen::a4Page(options.dpi));
  const unsigned int width = page.params.width, height = page.params.height;
  std::vector<unsigned char> clean(page.pixels.size(), 0);
  const int strips = filterInStrips(page, clean.data());
  if (strips < 0) {
    std::fprintf(stderr, "fr_example: the filter refused the page\n");
    return 1;
  }
  unsigned long long corrected = 0;
  for (unsigned int y = 0; y < height; ++y) {
    for (unsigned int x = 0; x < width; ++x) {
      const std::size_t at = y * page.stride + 3 * std::size_t{x};
      if (std::memcmp(&page.pixels[at], &clean[at], 3) != 0) ++corrected;
    }
  }
  std::size_t compareStride = 0;
  const std::vector<unsigned char> compare = sideBySide(page, clean, &compareStride);
  const fs::path folder(options.folder);
  const struct {
    const char* name;
    const unsigned char* pixels;
    unsigned int width;
    std::size_t stride;
  } files[] = {{"sample.ppm", page.pixels.data(), width, page.stride},
               {"sample-clean.ppm", clean.data(), width, page.stride},
               {"sample-compare.ppm", compare.data(), 2 * width + 8, compareStride}};
  for (const auto& f : files) {
    const std::string path = (folder / f.name).string();
    if (!writePpm(path, f.pixels, f.width, height, f.stride)) {
      std::fprintf(stderr, "fr_example: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  const double total = static_cast<double>(width) * height;
  std::printf(
      "%u x %u pixels at %u DPI in %d strips: %llu pixels corrected (%.3f %%), written to %s\n",
      width, height, options.dpi, strips, corrected, 100.0 * corrected / total,
      options.folder.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: fr_example [OUTPUT_FOLDER] [--dpi N]   (N from 50 to 1200)\n");
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fr_example: %s\n", e.what());
    return 1;
  }
}
