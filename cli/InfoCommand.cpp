// InfoCommand.cpp: what a scan file holds, page by page.
#include <algorithm>
#include <cstdio>
#include <filesystem>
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

// The image files of a folder (by their names, sorted, hidden ones left
// out); a file stands for itself.
std::vector<std::string> expand(const std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& name : names) {
    std::error_code ec;
    if (!fs::is_directory(name, ec)) {
      files.push_back(name);
      continue;
    }
    std::vector<std::string> here;
    for (fs::directory_iterator it(name, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string leaf = it->path().filename().string();
      codecs::FileFormat format;
      std::error_code typeError;
      if (!leaf.empty() && leaf[0] != '.' && it->is_regular_file(typeError) &&
          codecs::FormatFromExtension(leaf, &format)) {
        here.push_back(it->path().string());
      }
    }
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  return files;
}

// A file that the filter refuses, described from its header as far as it
// can be, with the reason; false when not even the header can be read.
bool describeRefused(const std::string& path, const std::string& reason) {
  codecs::ImageProbe probe;
  std::string ignored;
  if (!codecs::ProbeImage(path, &probe, &ignored)) return false;
  std::string line = "  page 1: " + std::to_string(probe.width) + " x " +
                     std::to_string(probe.height) + ", " + probe.storedAs + ", " +
                     describeResolution(probe.resolution);
  if (probe.iccBytes != 0) line += ", ICC profile (" + std::to_string(probe.iccBytes) + " bytes)";
  std::printf("%s: %s, 1 page\n%s\n  refused: %s\n", path.c_str(), codecs::FormatName(probe.format),
              line.c_str(), reason.c_str());
  return true;
}

}  // namespace

int InfoCommand(const std::vector<std::string>& names, bool estimate, Console& console) {
  int status = 0;
  for (const std::string& path : expand(names)) {
    std::string error;
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error);
    if (reader == nullptr) {
      if (!describeRefused(path, error)) {
        console.Error(path + ": " + error);
        status = 1;
      }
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
      if (!info.iccProfile.empty()) {
        line += ", ICC profile (" + std::to_string(info.iccProfile.size()) + " bytes)";
      }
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
