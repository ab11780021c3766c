// InfoCommand.cpp: what a scan file holds, page by page.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/Commands.h"
#include "cli/Streams.h"
#include "codecs/ImageFile.h"
#include "pipeline/PageFilter.h"
#include "pipeline/RealignPage.h"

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

// A writer that keeps nothing: the estimate runs the realigning page for
// its field alone.
class DiscardWriter final : public codecs::ImageWriter {
 public:
  bool MultiPage() const override { return false; }
  bool StartPage(const codecs::PageInfo&, std::string*, std::string*) override { return true; }
  bool WriteLines(const unsigned char*, std::uint32_t, std::string*) override { return true; }
  bool FinishPage(std::string*) override { return true; }
  bool Finish(std::string*) override { return true; }
};

// `text` with every line after its first indented under "    field: ".
std::string indented(std::string text) {
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    text.insert(at + 1, "      ");
  }
  return text;
}

// The realigning mode's field of offsets, measured over the whole page as a
// run measures it.
bool estimateLine(codecs::ImageReader& reader, const codecs::PageInfo& info, std::string* line,
                  std::string* error) {
  const unsigned known = info.resolution.DotsPerInch();
  pipeline::FilterConfig config;
  config.mode = pipeline::FilterMode::kRealign;
  config.dpi = known != 0 ? known : 300;
  DiscardWriter discard;
  pipeline::PageIo io;
  io.reader = &reader;
  io.writer = &discard;
  pipeline::PageStats stats;
  pipeline::Failure failure;
  if (pipeline::RealignRgbPage(info, io, config, &stats, &failure) != pipeline::Outcome::kDone) {
    *error = failure.reason;
    return false;
  }
  *line = "    estimated shift: " + pipeline::DescribeShifts(stats.shifts) + " at the centre (" +
          std::to_string(config.dpi) +
          " DPI)\n    field: " + indented(pipeline::DescribeField(stats.field));
  return true;
}

// The image files of a folder (by their names, sorted, hidden ones left
// out), with `recursive` those of its sub-folders too (hidden folders left
// out); a file stands for itself.
std::vector<std::string> expand(const std::vector<std::string>& names, bool recursive) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& name : names) {
    std::error_code ec;
    if (IsStandardStream(name) || !fs::is_directory(name, ec)) {
      files.push_back(name);
      continue;
    }
    std::vector<std::string> here;
    auto consider = [&here](const fs::directory_entry& entry) {
      const std::string leaf = entry.path().filename().string();
      codecs::FileFormat format;
      std::error_code typeError;
      if (!leaf.empty() && leaf[0] != '.' && entry.is_regular_file(typeError) &&
          codecs::FormatFromExtension(leaf, &format)) {
        here.push_back(entry.path().string());
      }
    };
    if (recursive) {
      fs::recursive_directory_iterator it(name, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        const std::string leaf = it->path().filename().string();
        if (it->is_directory(typeError) && !leaf.empty() && leaf[0] == '.') {
          it.disable_recursion_pending();
          continue;
        }
        consider(*it);
      }
    } else {
      for (fs::directory_iterator it(name, ec), end; !ec && it != end; it.increment(ec)) {
        consider(*it);
      }
    }
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  return files;
}

// "page 2: " in a file of several pages, nothing in a file of one: the
// filter names a refused page so too.
std::string pageName(std::uint32_t index, std::uint32_t pages) {
  return pages > 1 ? "page " + std::to_string(index + 1) + ": " : "";
}

// The details that every page line ends with.
std::string compressionAndProfile(std::uint16_t tiffCompression, std::size_t iccBytes) {
  std::string text;
  if (tiffCompression != 0) {
    const std::string name = codecs::TiffCompressionName(tiffCompression);
    text += ", " + (name.rfind("code ", 0) == 0 ? "compression " + name : name);
  }
  if (iccBytes != 0) text += ", ICC profile (" + std::to_string(iccBytes) + " bytes)";
  return text;
}

// A page as its header describes it, for a page that the reader refuses.
std::string probedLine(std::uint32_t index, const codecs::PageProbe& page) {
  return "  page " + std::to_string(index + 1) + ": " + std::to_string(page.width) + " x " +
         std::to_string(page.height) + ", " + page.storedAs + ", " +
         describeResolution(page.resolution) +
         compressionAndProfile(page.tiffCompression, page.iccBytes);
}

// How a JPEG 2000 page is coded: "reversible 5/3, tiles 512 x 512, 5
// levels, code-blocks 32 x 32, RPCL, 1 layer".
std::string jp2Coding(const codecs::Metadata::Jp2Coding& c) {
  static const char* const kOrders[] = {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"};
  std::string text = c.reversible ? "reversible 5/3" : "irreversible 9/7";
  if (!c.reversible && c.ratio > 0.0) {
    text += " at " + std::to_string(static_cast<int>(c.ratio + 0.5)) + ":1";
  }
  text += c.tileWidth != 0
              ? ", tiles " + std::to_string(c.tileWidth) + " x " + std::to_string(c.tileHeight)
              : ", one tile (decoded whole)";
  const int levels = c.resolutions - 1;
  text += ", " + std::to_string(levels) + (levels == 1 ? " level" : " levels") + ", code-blocks " +
          std::to_string(c.codeBlockWidth) + " x " + std::to_string(c.codeBlockHeight) + ", " +
          (c.progression >= 0 && c.progression <= 4 ? kOrders[c.progression] : "?") + ", " +
          std::to_string(c.layers) + (c.layers == 1 ? " layer" : " layers");
  return text;
}

// Whether the filter works on a page handed over in `mode`: 8-bit RGB, and
// 16-bit RGB, which the realigning mode (the default) takes.
bool colourMode(codecs::PixelMode mode) {
  return mode == codecs::PixelMode::kRgb || mode == codecs::PixelMode::kRgb16;
}

// Whether no page of the file can carry a colour fringe, which the tool
// then copies unchanged though the reader refuses it: only `aFile`, not
// standard input, which the tool cannot read again for the copy.
bool colourless(const codecs::ImageProbe& probe, bool aFile) {
  if (!aFile || probe.pages.empty() || probe.pages.size() != probe.pageCount) return false;
  for (const codecs::PageProbe& page : probe.pages) {
    if (!page.colourless) return false;
  }
  return true;
}

// The lines of a file whose every page is refused but holds no colour:
// the tool copies it into its own format, and any other refuses it.
void printColourless(const codecs::ImageProbe& probe, const std::string& reason) {
  for (std::uint32_t i = 0; i < probe.pages.size(); ++i) {
    std::printf("%s (no colour: copied unchanged)\n", probedLine(i, probe.pages[i]).c_str());
  }
  std::printf("  into another format: refused: %s\n", reason.c_str());
}

// A page as the reader hands it over.
std::string readLine(std::uint32_t index, const codecs::PageInfo& info) {
  std::string line = "  page " + std::to_string(index + 1) + ": " + std::to_string(info.width) +
                     " x " + std::to_string(info.height) + ", " + info.storedAs + ", " +
                     describeResolution(info.resolution) +
                     compressionAndProfile(info.tiffCompression, info.iccProfile.size());
  if (info.metadata.jp2.present) {
    line += ", " + jp2Coding(info.metadata.jp2);
  } else if (info.wholePageCodec) {
    line += ", interlaced or progressive (decoded whole)";
  }
  line += colourMode(info.mode) ? "" : " (no colour: copied unchanged)";
  return line;
}

// What the page carries besides its pixels, as a line of its own; empty
// when it carries nothing that the tool keeps.
std::string carriedLine(const codecs::PageInfo& info) {
  const codecs::Metadata& m = info.metadata;
  std::vector<std::string> kinds;
  auto count = [&kinds](std::size_t n, const char* one, const char* many) {
    if (n != 0) kinds.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
  };
  if (!m.exif.empty()) kinds.push_back("EXIF");
  if (info.tiffOrientation > 1)
    kinds.push_back("orientation " + std::to_string(info.tiffOrientation));
  if (!m.xmp.empty()) kinds.push_back("XMP");
  if (!m.iptc.empty() || !codecs::IptcOfPhotoshopBlock(m.jpegApp13).empty()) {
    kinds.push_back("IPTC");
  } else if (!m.jpegApp13.empty()) {
    kinds.push_back("image resources");
  }
  count(m.comments.size(), "comment", "comments");
  count(m.texts.size(), "text", "texts");
  count(m.tiffTexts.size(), "text tag", "text tags");
  if (kinds.empty()) return "";
  std::string line = "    carries:";
  for (std::size_t i = 0; i < kinds.size(); ++i) line += (i == 0 ? " " : ", ") + kinds[i];
  return line;
}

// Reads the header of the file being described into the probe; false when
// it cannot. Called at most once per file.
using Prober = std::function<bool(codecs::ImageProbe*)>;

// A file that the reader refuses as a whole, described from its header as
// far as it can be, with the reason; false when not even the header can be
// read. `aFile`: a file (not standard input), which passes through when no
// page of it can carry a colour fringe.
bool describeRefused(const std::string& path, const std::string& reason, const Prober& prober,
                     bool aFile) {
  codecs::ImageProbe probe;
  if (!prober(&probe)) return false;
  std::printf("%s: %s, %u page%s\n", path.c_str(), codecs::FormatName(probe.format),
              probe.pageCount, probe.pageCount == 1 ? "" : "s");
  if (colourless(probe, aFile)) {
    printColourless(probe, reason);
    return true;
  }
  for (std::uint32_t i = 0; i < probe.pages.size(); ++i) {
    std::printf("%s\n", probedLine(i, probe.pages[i]).c_str());
  }
  std::printf("  refused: %s\n", reason.c_str());
  return true;
}

// The pages of a file that the reader opened, each as the reader hands it
// over; a page that it refuses as its header describes it, followed by why,
// and one whose header cannot be read at all with the error. 1 when a page
// cannot be described at all or the estimate fails.
int describePages(const std::string& path, std::unique_ptr<codecs::ImageReader> reader,
                  const Prober& prober, bool estimate, bool aFile, Console& console) {
  const std::uint32_t pages = reader->PageCount();
  std::printf("%s: %s, %u page%s\n", path.c_str(), codecs::FormatName(reader->Format()), pages,
              pages == 1 ? "" : "s");
  std::unique_ptr<codecs::ImageProbe> probe;  // read at the first refused page
  std::string error;
  int status = 0;
  for (std::uint32_t i = 0; i < pages; ++i) {
    codecs::PageInfo info;
    if (!reader->StartPage(i, &info, &error)) {
      if (probe == nullptr) {
        probe = std::make_unique<codecs::ImageProbe>();
        if (!prober(probe.get())) probe->pages.clear();
      }
      if (i >= probe->pages.size() || probe->pages[i].width == 0) {
        std::printf("  page %u: %s\n", i + 1, error.c_str());
        console.Error(path + ": page " + std::to_string(i + 1) + ": " + error);
        status = 1;
        continue;  // the reader goes on with the next page, as it can
      }
      if (colourless(*probe, aFile)) {
        std::printf("%s (no colour: copied unchanged)\n  into another format: refused: %s%s\n",
                    probedLine(i, probe->pages[i]).c_str(), pageName(i, pages).c_str(),
                    error.c_str());
        continue;
      }
      // A multi-page TIFF written to TIFF keeps such a page as it is stored.
      const bool kept = reader->Format() == codecs::FileFormat::kTiff && pages > 1;
      std::printf("%s\n  refused: %s%s%s\n", probedLine(i, probe->pages[i]).c_str(),
                  pageName(i, pages).c_str(), error.c_str(),
                  kept ? " (into TIFF: copied as stored)" : "");
      continue;
    }
    std::printf("%s\n", readLine(i, info).c_str());
    const std::string carried = carriedLine(info);
    if (!carried.empty()) std::printf("%s\n", carried.c_str());
    if (estimate && colourMode(info.mode)) {
      std::string line;
      if (!estimateLine(*reader, info, &line, &error)) {
        console.Error(path + ": page " + std::to_string(i + 1) + ": " + error);
        return 1;
      }
      std::printf("%s\n", line.c_str());
    }
  }
  return status;
}

// Copies all of `from` into `to` and rewinds both; false on a failure.
bool copyStream(std::FILE* from, std::FILE* to) {
  std::vector<char> buffer(1 << 16);
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
    if (std::fwrite(buffer.data(), 1, n, to) != n) return false;
  }
  const bool read = std::ferror(from) == 0;
  std::rewind(from);
  return read && std::fflush(to) == 0 && std::fseek(to, 0, SEEK_SET) == 0;
}

// Standard input, spooled as the main command spools it; the reader takes
// the spool, and a second copy is kept for the header probe, which a page
// or a file that the reader refuses needs.
int describeStandardInput(bool estimate, Console& console) {
  const std::string name = kStandardInputName;
  std::string error;
  codecs::FileFormat format = codecs::FileFormat::kPnm;
  std::FILE* spool = SpoolStandardInput(&format, &error);
  if (spool == nullptr) {
    console.Error(name + ": " + error);
    return 1;
  }
  std::FILE* second = std::tmpfile();
  if (second != nullptr && !copyStream(spool, second)) {
    std::fclose(second);
    second = nullptr;
  }
  const Prober prober = [&](codecs::ImageProbe* probe) {
    if (second == nullptr) return false;
    std::FILE* file = second;
    second = nullptr;  // the probe takes it
    std::string ignored;
    return codecs::ProbeImageStream(file, format, name, probe, &ignored);
  };
  std::unique_ptr<codecs::ImageReader> reader =
      codecs::OpenImageStream(spool, format, name, &error, true);
  int status = 0;
  if (reader != nullptr) {
    status = describePages(name, std::move(reader), prober, estimate, false, console);
  } else if (!describeRefused(name, error, prober, false)) {
    console.Error(name + ": " + error);
    status = 1;
  }
  if (second != nullptr) std::fclose(second);
  return status;
}

}  // namespace

int InfoCommand(const std::vector<std::string>& names, bool estimate, bool recursive,
                Console& console) {
  int status = 0;
  for (const std::string& path : expand(names, recursive)) {
    if (IsStandardStream(path)) {
      status |= describeStandardInput(estimate, console);
      continue;
    }
    const Prober prober = [&path](codecs::ImageProbe* probe) {
      std::string ignored;
      return codecs::ProbeImage(path, probe, &ignored);
    };
    std::string error;
    // 16-bit RGB is read as the default mode (realign) reads it.
    std::unique_ptr<codecs::ImageReader> reader = codecs::OpenImage(path, &error, true);
    if (reader != nullptr) {
      status |= describePages(path, std::move(reader), prober, estimate, true, console);
    } else if (!describeRefused(path, error, prober, true)) {
      console.Error(path + ": " + error);
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace fr::cli
