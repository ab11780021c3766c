// ImageFile.cpp: format detection, names, limits and the shared helpers of
// the codecs.
#include "codecs/ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"

namespace fr::codecs {

unsigned Resolution::DotsPerInch() const {
  if (!Known()) return 0;
  const double dpi = unit == ResolutionUnit::kCentimeter ? x * 2.54 : x;
  if (!(dpi >= 0.5) || dpi > 1.0e6) return 0;  // also catches NaN
  return static_cast<unsigned>(std::lround(dpi));
}

std::uint64_t LineBytes(PixelMode mode, std::uint32_t width) {
  switch (mode) {
    case PixelMode::kRgb:
      return std::uint64_t{width} * 3;
    case PixelMode::kGray:
      return width;
    case PixelMode::kBilevel:
      return (std::uint64_t{width} + 7) / 8;
    case PixelMode::kRgb16:
      return std::uint64_t{width} * 6;
  }
  return 0;
}

const char* FormatName(FileFormat format) {
  switch (format) {
    case FileFormat::kTiff:
      return "TIFF";
    case FileFormat::kPng:
      return "PNG";
    case FileFormat::kJpeg:
      return "JPEG";
    case FileFormat::kPnm:
      return "PNM";
  }
  return "?";
}

bool SinglePageReader::StartPage(std::uint32_t index, PageInfo* info, std::string* error) {
  if (index != 0) {
    *error = std::string(FormatName(Format())) + " files hold one page";
    return false;
  }
  *info = page_;
  return true;
}

bool ImageReader::DescribePages(std::vector<PageInfo>* pages, std::string* error) {
  pages->clear();
  const std::uint32_t count = PageCount();
  for (std::uint32_t index = 0; index < count; ++index) {
    PageInfo info;
    if (!StartPage(index, &info, error)) return false;
    pages->push_back(std::move(info));
  }
  return true;
}

const char* ModeName(PixelMode mode) {
  switch (mode) {
    case PixelMode::kRgb:
      return "RGB";
    case PixelMode::kGray:
      return "gray";
    case PixelMode::kBilevel:
      return "bilevel";
    case PixelMode::kRgb16:
      return "RGB 16-bit";
  }
  return "?";
}

const char* UnitName(ResolutionUnit unit) {
  switch (unit) {
    case ResolutionUnit::kNone:
      return "none";
    case ResolutionUnit::kInch:
      return "inch";
    case ResolutionUnit::kCentimeter:
      return "centimetre";
  }
  return "?";
}

std::string TiffCompressionName(std::uint16_t code) {
  switch (code) {
    case kTiffNone:
      return "none";
    case 2:
      return "CCITT RLE";
    case kTiffCcittG3:
      return "CCITT G3";
    case kTiffCcittG4:
      return "CCITT G4";
    case kTiffLzw:
      return "LZW";
    case 6:
      return "old JPEG";
    case kTiffJpeg:
      return "JPEG";
    case kTiffDeflate:
      return "Deflate";
    case 32946:
      return "Deflate";
    case kTiffPackBits:
      return "PackBits";
    case 34925:
      return "LZMA";
    case 50000:
      return "ZSTD";
    case 50001:
      return "WebP";
    default:
      return "code " + std::to_string(code);
  }
}

std::uint64_t MaxTiffDecodedBytes(std::uint16_t code, std::uint64_t compressed,
                                  std::uint64_t lineBytes) {
  constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
  std::uint64_t ratio = 0;
  switch (code) {
    case kTiffNone:
      ratio = 1;
      break;
    case kTiffPackBits:
      ratio = 64;
      break;
    case kTiffDeflate:
    case 32946:
      ratio = kMaxDeflateRatio;
      break;
    case kTiffLzw:
      ratio = 4096;
      break;
    case 2:
    case kTiffCcittG3:
    case kTiffCcittG4:
      ratio = 8 * lineBytes;
      break;
    default:
      return kUnbounded;
  }
  if (ratio != 0 && compressed > kUnbounded / ratio) return kUnbounded;
  return compressed * ratio;
}

void CopyMessage(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return;
  std::size_t n = 0;
  if (text != nullptr) {
    while (n + 1 < size && text[n] != '\0') {
      buffer[n] = text[n];
      ++n;
    }
  }
  buffer[n] = '\0';
}

void InvertSamples(PixelMode mode, unsigned char* line, std::uint32_t width) {
  const std::uint64_t bytes = LineBytes(mode, width);
  for (std::uint64_t i = 0; i < bytes; ++i) line[i] = static_cast<unsigned char>(~line[i]);
  if (mode == PixelMode::kBilevel && (width % 8) != 0) {
    line[bytes - 1] &= static_cast<unsigned char>(0xFF00u >> (width % 8));
  }
}

std::string ReadFailure(std::FILE* file) {
  if (std::ferror(file)) {
    const int code = errno;
    return std::string("read error: ") + (code != 0 ? std::strerror(code) : "input/output error");
  }
  return "truncated file";
}

std::string WriteFailure() {
  const int code = errno;
  return std::string("write error: ") + (code != 0 ? std::strerror(code) : "input/output error");
}

namespace {

std::string lowerExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

bool NeedsBigTiff(const std::vector<PageInfo>& pages) {
  constexpr std::uint64_t kClassicRoom = std::uint64_t{7} << 29;  // 3.5 GiB, room for directories
  std::uint64_t bytes = 0;
  for (const PageInfo& page : pages) {
    if (page.tiffBig) return true;
    bytes += LineBytes(page.mode, page.width) * page.height;
  }
  return bytes > kClassicRoom;
}

bool FormatHoldsPage(FileFormat format, const PageInfo& info, std::string* why) {
  if (format == FileFormat::kJpeg && info.mode == PixelMode::kRgb16) {
    *why =
        "16-bit samples do not fit JPEG, which holds 8 bits per sample; TIFF, PNG or PNM holds "
        "them (--format tiff)";
    return false;
  }
  std::uint32_t limit = 0;
  if (format == FileFormat::kPng) limit = 1000000;  // libpng's PNG_USER_WIDTH_MAX and HEIGHT_MAX
  if (format == FileFormat::kJpeg) limit = 65500;   // JPEG_MAX_DIMENSION
  if (limit == 0 || (info.width <= limit && info.height <= limit)) return true;
  *why = std::to_string(info.width) + " x " + std::to_string(info.height) + " pixels do not fit " +
         FormatName(format) + ", which holds at most " + std::to_string(limit) +
         " pixels a side; TIFF holds it (--format tiff)";
  return false;
}

bool FormatFromExtension(const std::string& path, FileFormat* format) {
  const std::string ext = lowerExtension(path);
  if (ext == "tif" || ext == "tiff") {
    *format = FileFormat::kTiff;
  } else if (ext == "png") {
    *format = FileFormat::kPng;
  } else if (ext == "jpg" || ext == "jpeg" || ext == "jpe") {
    *format = FileFormat::kJpeg;
  } else if (ext == "pnm" || ext == "ppm" || ext == "pgm" || ext == "pbm") {
    *format = FileFormat::kPnm;
  } else {
    return false;
  }
  return true;
}

const char* DefaultExtension(FileFormat format) {
  switch (format) {
    case FileFormat::kTiff:
      return ".tif";
    case FileFormat::kPng:
      return ".png";
    case FileFormat::kJpeg:
      return ".jpg";
    case FileFormat::kPnm:
      return ".pnm";
  }
  return "";
}

bool FormatFromMagic(const unsigned char* bytes, std::size_t size, FileFormat* format) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) &&
                     bytes[3] == 0) ||
                    (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                     (bytes[3] == 42 || bytes[3] == 43)))) {
    *format = FileFormat::kTiff;
  } else if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) {
    *format = FileFormat::kPng;
  } else if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    *format = FileFormat::kJpeg;
  } else if (size >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') {
    *format = FileFormat::kPnm;
  } else {
    return false;
  }
  return true;
}

std::FILE* OpenAndSniff(const std::string& path, FileFormat* format, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    const int code = errno;
    *error = code != 0 ? std::strerror(code) : "cannot open";
    return nullptr;
  }
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  if (got == 0) {
    *error = std::ferror(file) ? ReadFailure(file) : "empty file";
    std::fclose(file);
    return nullptr;
  }
  std::rewind(file);
  if (!FormatFromMagic(magic, got, format)) {
    std::fclose(file);
    *error = "not an image file that defringe reads (TIFF, PNG, JPEG, PNM)";
    return nullptr;
  }
  return file;
}

}  // namespace fr::codecs
