// InfoCommand.cpp: what a scan file holds, page by page.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/RealignPage.h"
#include "codecs/ImageFile.h"
#include "realign/Estimate.h"

namespace fr::cli {
namespace {

std::string number(double v) {
  std::ostringstream text;
  text << v;  // 300, 118.11, 299.5
  return text.str();
}

std::string describeResolution(const codecs::Resolution& r) {
  if (r.x <= 0.0) return "no resolution";
  const std::string pair = r.x == r.y ? number(r.x) : number(r.x) + " x " + number(r.y);
  switch (r.unit) {
    case codecs::ResolutionUnit::kInch:
      return pair + " pixels per inch";
    case codecs::ResolutionUnit::kCentimeter:
      return pair + " pixels per centimetre (" + std::to_string(r.DotsPerInch()) + " DPI)";
    case codecs::ResolutionUnit::kNone:
      break;
  }
  return "no resolution (aspect ratio " + number(r.x) + ":" + number(r.y) + " only)";
}

// The realigning mode's estimate from the page's look-ahead lines.
bool estimateLine(codecs::ImageReader& reader, const codecs::PageInfo& info, std::string* line,
                  std::string* error) {
  const unsigned known = info.resolution.DotsPerInch();
  const unsigned dpi = known != 0 ? known : 300;
  const std::uint32_t look = realign::LookAheadLines(dpi, info.height);
  std::vector<unsigned char> head(std::size_t{look} * info.width * 3);
  if (look > 0 && !reader.ReadLines(head.data(), look, error)) return false;
  const realign::Shifts s =
      realign::EstimateShifts(head.data(), std::size_t{info.width} * 3, info.width, look, dpi);
  *line = "    estimated shift: " + DescribeShifts(s) + " (from " + std::to_string(s.lines) +
          " lines at " + std::to_string(dpi) + " DPI, " + std::to_string(s.zones) + " of 6 zones)";
  return true;
}

}  // namespace

int InfoCommand(const std::vector<std::string>& files, bool estimate, Console& console) {
  int status = 0;
  for (const std::string& path : files) {
    std::string error;
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error);
    if (reader == nullptr) {
      console.Error(path + ": " + error);
      status = 1;
      continue;
    }
    const std::uint32_t pages = reader->PageCount();
    std::printf("%s: %s, %u page%s\n", path.c_str(), codecs::FormatName(reader->Format()), pages,
                pages == 1 ? "" : "s");
    for (std::uint32_t i = 0; i < pages; ++i) {
      codecs::PageInfo info;
      if (!reader->StartPage(i, &info, &error)) {
        std::printf("  page %u: %s\n", i + 1, error.c_str());
        console.Error(path + ": page " + std::to_string(i + 1) + ": " + error);
        status = 1;
        break;
      }
      std::string line = "  page " + std::to_string(i + 1) + ": " + std::to_string(info.width) +
                         " x " + std::to_string(info.height) + ", " + info.storedAs + ", " +
                         describeResolution(info.resolution);
      if (info.tiffCompression != 0)
        line += ", " + codecs::TiffCompressionName(info.tiffCompression);
      if (info.wholePageCodec) line += ", interlaced or progressive (decoded whole)";
      line += info.mode == codecs::PixelMode::kRgb ? "" : " (no colour: copied unchanged)";
      std::printf("%s\n", line.c_str());
      if (estimate && info.mode == codecs::PixelMode::kRgb) {
        if (!estimateLine(*reader, info, &line, &error)) {
          console.Error(path + ": page " + std::to_string(i + 1) + ": " + error);
          status = 1;
          break;
        }
        std::printf("%s\n", line.c_str());
      }
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace fr::cli
