// ImageFile.cpp: limits, names of modes and units, and the shared helpers of
// the codecs (the names of formats are the table's, Formats.cpp).
#include "codecs/ImageFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "codecs/Formats.h"
#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"

namespace fr::codecs {

// Only x counts. A file that stores 118.11 dots per centimetre gives 299.9994, which rounds to
// 300. The lower bound of 0.5 means that a known resolution never rounds to 0, which stands for
// unknown, and the upper bound keeps the rounded value within unsigned.
unsigned Resolution::DotsPerInch() const {
  if (!Known()) return 0;
  const double dpi = unit == ResolutionUnit::kCentimeter ? x * 2.54 : x;
  if (!(dpi >= 0.5) || dpi > 1.0e6) return 0;  // also catches NaN
  return static_cast<unsigned>(std::lround(dpi));
}

// The width is widened to 64 bits before the arithmetic, since 6 bytes per pixel overflows 32 bits
// for large widths. A bilevel line rounds up to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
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

// Hands out a copy of page_ and moves nothing, so page 0 can be started again after DescribePages.
bool SinglePageReader::StartPage(std::uint32_t index, PageInfo* info, std::string* error) {
  if (index != 0) {
    *error = std::string(FormatName(Format())) + " files hold one page";
    return false;
  }
  *info = page_;
  return true;
}

// Works by calling StartPage on each page in turn and does not rewind. That suits a reader whose
// StartPage keeps no position, such as SinglePageReader; one that moves through its file has to
// override this to end up before its first page.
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

// An upper bound on what `compressed` bytes can decode to, or the largest 64-bit value where no
// bound is known.
std::uint64_t MaxTiffDecodedBytes(std::uint16_t code, std::uint64_t compressed,
                                  std::uint64_t lineBytes) {
  constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
  std::uint64_t ratio = 0;
  switch (code) {
    case kTiffNone:
      ratio = 1;
      break;
    case kTiffPackBits:
      // The best PackBits packet turns 2 bytes into a run of 128.
      ratio = 64;
      break;
    case kTiffDeflate:
    case 32946:
      ratio = kMaxDeflateRatio;
      break;
    case kTiffLzw:
      // An LZW code has more than 8 bits and stands for a string no longer than its 4096-entry
      // table.
      ratio = 4096;
      break;
    case 2:
    case kTiffCcittG3:
    case kTiffCcittG4:
      // Allows one whole line for each compressed bit: 100 bytes with 250-byte lines give at most
      // 8 * 250 * 100 = 200000.
      ratio = 8 * lineBytes;
      break;
    default:
      return kUnbounded;
  }
  // Saturates instead of wrapping. The ratio is 0 for CCITT with a lineBytes of 0, which must not
  // reach the division.
  if (ratio != 0 && compressed > kUnbounded / ratio) return kUnbounded;
  return compressed * ratio;
}

// Cuts the text to size - 1 characters and always terminates it, unless size is 0, when nothing is
// written. A null text gives an empty string.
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
  // Inverting turned the fill bits to 1, so they are cleared again. For width 10 the mask is
  // 0xFF00 >> 2, whose low byte 0xC0 keeps the last byte's two pixels. A width of 0 skips this, so
  // bytes - 1 cannot wrap.
  if (mode == PixelMode::kBilevel && (width % 8) != 0) {
    line[bytes - 1] &= static_cast<unsigned char>(0xFF00u >> (width % 8));
  }
}

// Call it straight after the failed read, before anything else can change errno. Without a stream
// error, the short read counts as the end of the file.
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

// Copies from the current position of `from`, not its start. On failure `to` keeps what was
// already written.
bool CopyRest(std::FILE* from, std::FILE* to, std::string* error) {
  std::vector<unsigned char> buffer(1 << 16);
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), from)) > 0;) {
    if (std::fwrite(buffer.data(), 1, got, to) != got) {
      *error = WriteFailure();
      return false;
    }
  }
  // fread answers 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(from)) {
    *error = ReadFailure(from);
    return false;
  }
  return true;
}

bool NeedsBigTiff(const std::vector<PageInfo>& pages) {
  constexpr std::uint64_t kClassicRoom = std::uint64_t{7} << 29;  // 3.5 GiB, room for directories
  std::uint64_t bytes = 0;
  for (const PageInfo& page : pages) {
    if (page.tiffBig) return true;
    // A page copied as stored can take more bytes than its decoded lines, so the larger figure
    // counts. One RGB page of 30000 x 40000 adds 3.6 GB and still fits classic TIFF; two do not.
    bytes += std::max(LineBytes(page.mode, page.width) * page.height, page.storedBytes);
  }
  return bytes > kClassicRoom;
}

// On success the caller owns the file, positioned at its first byte; every failure after opening
// closes it.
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
  // Every reader starts from the first byte, and the TIFF reader seeks: a
  // pipe, whose bytes read cannot be read again, would lose its first ones
  // and be taken for a corrupt file.
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    // Saved before fclose, which may change errno.
    const int code = errno;
    std::fclose(file);
    *error = code == ESPIPE
                 ? "is a pipe, which cannot be read again from its start; give it on "
                   "standard input (-), which is copied first"
                 : std::string("cannot return to the start of the file: ") + std::strerror(code);
    return nullptr;
  }
  // A format that this build lacks also passes, with *format set, so that opening it later can
  // name the missing format.
  if (!FormatFromMagic(magic, got, format) && !AbsentFormatFromMagic(magic, got, format)) {
    std::fclose(file);
    *error = UnknownFormatReason();
    return nullptr;
  }
  return file;
}

}  // namespace fr::codecs
