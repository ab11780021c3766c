// SampleCommand.cpp: the project's synthetic scan, alone (-o FILE) or as the
// demonstration of the main job (--demo FOLDER): the scan, the cleaned
// scan, the mask of corrected pixels and a before/after picture.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "codecs/ImageFile.h"
#include "codecs/MemoryImage.h"
#include "pipeline/PageFilter.h"
#include "pipeline/RealignPage.h"
#include "platform/SafeFile.h"
#include "samplegen/SamplePage.h"

namespace fr::cli {
namespace {

namespace fs = std::filesystem;
using codecs::MemoryPage;
using codecs::PageInfo;
using codecs::PixelMode;

// Rows are tightly packed at 3 bytes a pixel, so row y starts at byte y * width * 3, and the
// functions below index the buffer that way. It starts all zero, which is black, until a caller
// fills it.
MemoryPage rgbPage(unsigned width, unsigned height, unsigned dpi) {
  MemoryPage page;
  page.info.width = width;
  page.info.height = height;
  page.info.mode = PixelMode::kRgb;
  page.info.resolution = {static_cast<double>(dpi), static_cast<double>(dpi),
                          codecs::ResolutionUnit::kInch};
  page.info.storedAs = "RGB 8-bit";
  page.lines.assign(std::size_t{width} * height * 3, 0);
  return page;
}

// Writes one page to `path` in the format its name asks for, through a
// temporary file.
bool writePage(const MemoryPage& page, const std::string& path, bool overwrite,
               std::string* error) {
  codecs::FileFormat format;
  if (!codecs::FormatFromExtension(path, &format)) {
    *error = "cannot tell the format from the name (.tif, .png, .jpg, .ppm)";
    return false;
  }
  std::error_code ec;
  // This check runs before anything is encoded. A lookup that fails does not throw and counts as
  // no file here; Open is given the same overwrite flag.
  if (!overwrite && fs::exists(path, ec)) {
    *error = "exists; use --overwrite to replace it";
    return false;
  }
  platform::SafeFile out;
  if (!out.Open(path, overwrite, error)) return false;
  // Declared after the output, the writer is destroyed before it, so the stream it was given
  // outlives it.
  std::unique_ptr<codecs::ImageWriter> writer =
      codecs::NewImageWriter(format, out.Stream(), codecs::WriteOptions());
  std::string note;
  // The chain stops at the first step that fails. Commit comes last, so it is reached only once
  // both the page and the file are finished.
  return writer->StartPage(page.info, &note, error) &&
         writer->WriteLines(page.lines.data(), page.info.height, error) &&
         writer->FinishPage(error) && writer->Finish(error) && out.Commit(error);
}

// The region of the page that shows the filter best: text strokes beside
// the left edge of the stamp, about a tenth of the page wide, so that
// fringes are visible at the picture's zoom.
samplegen::PageRect demoCrop(const samplegen::SampleLayout& layout, unsigned width,
                             unsigned height) {
  // The crop is a tenth of the page's width and three quarters as high as wide, at least 32 x 24
  // but never larger than the page: a page of 2480 x 3508 gives 248 x 186.
  const unsigned w = std::min(width, std::max(32u, width / 10));
  const unsigned h = std::min(height, std::max(24u, w * 3 / 4));
  const samplegen::PageRect& s = layout.stamp;
  // The centre lies a quarter of the crop left of the stamp's edge, which puts that edge three
  // quarters of the way across. With w = 248 and a stamp starting at 1500, cx is 1438, the crop
  // runs from 1314 to 1562 and the edge is 186 pixels in. Without a stamp the page's middle is
  // used.
  const unsigned cx = s.empty() ? width / 2 : (s.left > w / 4 ? s.left - w / 4 : 0);
  const unsigned cy = s.empty() ? height / 2 : (s.top + s.bottom) / 2;
  samplegen::PageRect r;
  // The clamps move the crop inside the page without shrinking it. The unsigned differences width
  // - w and height - h cannot wrap, because w and h were limited to the page above.
  r.left = cx > w / 2 ? std::min(cx - w / 2, width - w) : 0;
  r.top = cy > h / 2 ? std::min(cy - h / 2, height - h) : 0;
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

// Before and after side by side at 3:1, with a gray bar between them.
MemoryPage beforeAfter(const MemoryPage& before, const MemoryPage& after,
                       const samplegen::PageRect& crop, unsigned dpi) {
  constexpr unsigned kZoom = 3;
  constexpr unsigned kBar = 8;
  const unsigned w = (crop.right - crop.left) * kZoom;
  const unsigned h = (crop.bottom - crop.top) * kZoom;
  // The resolution is tripled along with the pixels, so the enlarged crop keeps its physical size.
  // A crop of 248 x 186 gives two panels of 744 x 558 and a picture 1496 pixels wide.
  MemoryPage page = rgbPage(2 * w + kBar, h, dpi * kZoom);
  // One stride and one source offset serve both pages, so `after` must have the same dimensions as
  // `before`.
  const std::size_t stride = std::size_t{before.info.width} * 3;
  for (unsigned y = 0; y < h; ++y) {
    unsigned char* line = page.lines.data() + std::size_t{y} * page.info.width * 3;
    std::fill(line + std::size_t{w} * 3, line + std::size_t{w + kBar} * 3, 128);
    const std::size_t source = std::size_t{crop.top + y / kZoom} * stride;
    for (unsigned x = 0; x < w; ++x) {
      // Integer division repeats each source pixel three times across, as y / kZoom does for rows:
      // x of 0, 1 and 2 all read column crop.left. Nothing is blended, so the fringes keep their
      // exact colours.
      const std::size_t from = source + std::size_t{crop.left + x / kZoom} * 3;
      std::copy_n(before.lines.data() + from, 3, line + std::size_t{x} * 3);
      std::copy_n(after.lines.data() + from, 3, line + std::size_t{w + kBar + x} * 3);
    }
  }
  return page;
}

// The synthetic scan of `options`, with where its parts are.
struct Sample {
  samplegen::SamplePageParams params;
  MemoryPage page;
  samplegen::SampleLayout layout;
};

Sample renderSample(const SampleOptions& options) {
  Sample sample;
  sample.params = samplegen::a4Page(options.dpi, options.seed);
  // The width decides for both: when it is 0 the preset's size stays, and a height given alone is
  // not used.
  if (options.width != 0) {
    sample.params.width = options.width;
    sample.params.height = options.height;
  }
  sample.page = rgbPage(sample.params.width, sample.params.height, options.dpi);
  // The size in params must be final by now, since the buffer and the row length passed here both
  // come from it.
  sample.layout = samplegen::renderSamplePage(sample.params, sample.page.lines.data(),
                                              std::size_t{sample.params.width} * 3);
  return sample;
}

// The main job on the sample, in memory: the cleaned page and the mask of
// the pixels it corrected. False with the message said.
bool cleanSample(const Sample& sample, const SampleOptions& options, WorkPool& pool,
                 MemoryPage* cleaned, MemoryPage* mask, pipeline::PageStats* stats,
                 Console& console) {
  const unsigned width = sample.params.width;
  const unsigned height = sample.params.height;
  *cleaned = sample.page;
  mask->info = sample.page.info;
  mask->info.mode = PixelMode::kBilevel;
  // With minIsWhite a 0 bit is white, so the zero-filled mask starts as a blank page and set bits
  // show black.
  mask->info.minIsWhite = true;
  mask->info.storedAs = "bilevel";
  mask->lines.assign(codecs::LineBytes(PixelMode::kBilevel, width) * height, 0);
  pipeline::FilterConfig config;
  config.dpi = options.dpi;
  config.mode = options.realign ? pipeline::FilterMode::kRealign : pipeline::FilterMode::kRule;
  config.bandLines = pool.Workers() > 1 ? 64 : 0;
  pipeline::Failure failure;
  // The filter reads the sample and writes to the copy, because the sample is still needed
  // afterwards as the "before" picture.
  if (pipeline::FilterRgbInMemory(sample.page.lines.data(), cleaned->lines.data(),
                                  mask->lines.data(), width, height, config, &pool, stats,
                                  &failure) != pipeline::Outcome::kDone) {
    console.Error("sample: " + failure.reason);
    return false;
  }
  return true;
}

// The demonstration's four pictures in its folder, each named on standard
// output once written; 1 when one of them cannot be written.
int writeDemoFiles(const Sample& sample, const MemoryPage& cleaned, const MemoryPage& mask,
                   const SampleOptions& options, Console& console) {
  const fs::path folder = options.demoFolder;
  const samplegen::PageRect crop =
      demoCrop(sample.layout, sample.params.width, sample.params.height);
  const MemoryPage& before = sample.page;
  struct Output {
    const char* name;
    MemoryPage page;
    const char* what;
  } outputs[] = {
      {"sample.png", before, "the sample scan"},
      {"cleaned.png", cleaned, "the scan after defringe"},
      {"mask.png", mask, "the corrected pixels, black on white"},
      {"before-after.png", beforeAfter(before, cleaned, crop, options.dpi),
       "a crop at 3:1, before (left) and after (right)"},
  };
  int status = 0;
  std::string error;
  for (const Output& o : outputs) {
    const std::string path = (folder / o.name).string();
    if (!writePage(o.page, path, options.overwrite, &error)) {
      console.Error(path + ": " + error);
      // One failed picture does not stop the others; it only turns the exit status into 1.
      status = 1;
      continue;
    }
    std::printf("%-28s %s\n", path.c_str(), o.what);
  }
  return status;
}

// The demonstration's closing line: what was corrected, and how.
void printDemoSummary(const pipeline::PageStats& stats, const samplegen::SamplePageParams& params,
                      unsigned dpi) {
  if (stats.realigned) {
    std::printf("%llu of %llu pixels corrected (%u x %u at %u DPI; realigned, shift %s)\n",
                static_cast<unsigned long long>(stats.pixelsCorrected),
                static_cast<unsigned long long>(stats.pixelsExamined), params.width, params.height,
                dpi, pipeline::DescribeShifts(stats.shifts).c_str());
    return;
  }
  std::printf(
      "%llu of %llu pixels corrected (%u x %u at %u DPI; window %u lines, step %u, hit threshold "
      "%u)\n",
      static_cast<unsigned long long>(stats.pixelsCorrected),
      static_cast<unsigned long long>(stats.pixelsExamined), params.width, params.height, dpi,
      stats.window.MaskSize, stats.window.Incr, stats.window.HitThreshold);
}

}  // namespace

int SampleCommand(const SampleOptions& options, Console& console) {
  const Sample sample = renderSample(options);
  std::string error;
  if (!writePage(sample.page, options.output, options.overwrite, &error)) {
    console.Error(options.output + ": " + error);
    return 1;
  }
  std::printf("%s: sample scan, %u x %u at %u DPI\n", options.output.c_str(), sample.params.width,
              sample.params.height, options.dpi);
  return 0;
}

int DemoCommand(const SampleOptions& options, WorkPool& pool, Console& console) {
  const Sample sample = renderSample(options);
  MemoryPage cleaned;
  MemoryPage mask;
  pipeline::PageStats stats;
  // Filtering comes before the folder is made, so a failure here leaves no new folder behind.
  if (!cleanSample(sample, options, pool, &cleaned, &mask, &stats, console)) return 1;
  std::error_code ec;
  fs::create_directories(options.demoFolder, ec);
  // The error code is tested, not the result, because create_directories returns false without an
  // error when the folder already exists.
  if (ec) {
    console.Error(options.demoFolder + ": cannot create the folder: " + ec.message());
    return 1;
  }
  const int status = writeDemoFiles(sample, cleaned, mask, options, console);
  // The summary tells of the filtering, so it is printed even when a picture could not be written;
  // the status still reports that.
  printDemoSummary(stats, sample.params, options.dpi);
  return status;
}

}  // namespace fr::cli
