// Pnm.cpp: reading and writing binary PNM files as bitmap records.
#include "host/Pnm.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/Records.h"

namespace fr::host {
namespace {

// Closes the file on every way out.
class FileCloser {
 public:
  explicit FileCloser(std::FILE* file) : file_(file) {}
  ~FileCloser() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Closes now and reports whether everything buffered reached the file.
  bool Close() {
    std::FILE* file = file_;
    file_ = nullptr;
    return std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

void setError(char* error, std::size_t errorSize, const char* path, const char* reason) {
  if (error == nullptr || errorSize == 0) return;
  std::snprintf(error, errorSize, "%s: %s", path, reason);
}

void setError(char* error, std::size_t errorSize, const char* path, const std::string& reason) {
  setError(error, errorSize, path, reason.c_str());
}

const char* systemReason(int code) {
  return code != 0 ? std::strerror(code) : "input/output error";
}

bool isPnmSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One decimal field of the header, values above 32 bits held as kTooBig.
constexpr std::uint64_t kTooBig = 0x100000000ull;

enum class Field { kOk, kTruncated, kMalformed };

// Skips blanks and comments, reads a decimal number and the one character
// after it, which is left in *next.
Field readField(std::FILE* file, std::uint64_t* value, int* next) {
  int c = std::getc(file);
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = std::getc(file);
    } else if (isPnmSpace(c)) {
      c = std::getc(file);
    } else {
      break;
    }
  }
  if (c == EOF) return Field::kTruncated;
  if (c < '0' || c > '9') return Field::kMalformed;
  std::uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > kTooBig) v = kTooBig;
    c = std::getc(file);
  }
  *value = v;
  *next = c;
  return Field::kOk;
}

struct Header {
  std::int32_t format = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t maxval = 255;
};

// Reads the header up to the single blank before the raster; on failure
// returns the reason.
std::string readHeader(std::FILE* file, Header* header) {
  const int p = std::getc(file);
  const int kind = std::getc(file);
  if (p != 'P' || (kind != '4' && kind != '5' && kind != '6')) {
    return "not a binary PNM file (P4, P5 or P6)";
  }
  header->format = kind == '6' ? bfRGB : kind == '5' ? bfGray : bfBW;
  const int fields = header->format == bfBW ? 2 : 3;
  std::uint64_t* targets[3] = {&header->width, &header->height, &header->maxval};
  for (int i = 0; i < fields; ++i) {
    int next = EOF;
    const Field field = readField(file, targets[i], &next);
    if (field == Field::kTruncated || (field == Field::kOk && next == EOF)) {
      return "truncated header";
    }
    if (field == Field::kMalformed) return "malformed header";
    const bool last = i == fields - 1;
    if (!last && next == '#') {
      std::ungetc(next, file);
    } else if (!isPnmSpace(next)) {
      return "malformed header";
    }
  }
  if (header->maxval != 255) {
    return header->maxval >= kTooBig
               ? std::string("maxval is not supported (only 255)")
               : "maxval " + std::to_string(header->maxval) + " is not supported (only 255)";
  }
  return std::string();
}

std::string sizeText(const Header& header) {
  const auto field = [](std::uint64_t v) {
    return v >= kTooBig ? std::string("over 4294967295") : std::to_string(v);
  };
  return field(header.width) + " x " + field(header.height);
}

// The P4 line of the file and the record's line are each other's
// complement, with the unused low bits of the last byte cleared.
void invertBwLine(unsigned char* line, const unsigned char* source, std::uint64_t bytes,
                  std::uint64_t width) {
  for (std::uint64_t i = 0; i < bytes; ++i) {
    line[i] = static_cast<unsigned char>(~source[i]);
  }
  const unsigned tail = static_cast<unsigned>(width % 8);
  if (tail != 0 && bytes != 0) line[bytes - 1] &= static_cast<unsigned char>(0xFFu << (8 - tail));
}

BitmapData* loadPnm(const char* path, char* error, std::size_t errorSize) {
  std::FILE* raw = std::fopen(path, "rb");
  if (raw == nullptr) {
    setError(error, errorSize, path, systemReason(errno));
    return nullptr;
  }
  FileCloser closer(raw);
  Header header;
  const std::string reason = readHeader(raw, &header);
  if (!reason.empty()) {
    setError(error, errorSize, path, reason);
    return nullptr;
  }
  // Fields above 32 bits are capped at 2^32, so these products stay in 64 bits.
  const std::uint64_t stride =
      header.width >= kTooBig
          ? kTooBig
          : DefaultStride(header.format, static_cast<std::uint32_t>(header.width));
  if (header.width >= kTooBig || header.height >= kTooBig || stride > kMaxPixelBytes ||
      stride * header.height > kMaxPixelBytes) {
    setError(error, errorSize, path, "image of " + sizeText(header) + " pixels is too large");
    return nullptr;
  }
  const auto width = static_cast<std::uint32_t>(header.width);
  const auto height = static_cast<std::uint32_t>(header.height);
  const std::uint64_t lineBytes = LineBytes(header.format, width);
  const std::uint64_t rasterBytes = lineBytes * height;

  // A short file is refused before its declared size is allocated.
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
  const long headerEnd = std::ftell(raw);
  if (!ec && headerEnd >= 0 && fileSize - static_cast<std::uintmax_t>(headerEnd) < rasterBytes) {
    setError(error, errorSize, path,
             "truncated pixel data (" + std::to_string(rasterBytes) + " bytes expected, " +
                 std::to_string(fileSize - static_cast<std::uintmax_t>(headerEnd)) + " found)");
    return nullptr;
  }

  BitmapData* record =
      NewRecord(width, height, header.format, static_cast<std::uint32_t>(stride), 0);
  if (record == nullptr) {
    setError(error, errorSize, path, "not enough memory");
    return nullptr;
  }
  unsigned char* pixels = record->pixels;
  for (std::uint64_t y = 0; y < height; ++y) {
    unsigned char* line = pixels + y * stride;
    if (std::fread(line, 1, lineBytes, raw) != lineBytes) {
      FreeRecord(record);
      setError(error, errorSize, path, "truncated pixel data");
      return nullptr;
    }
    if (header.format == bfBW) invertBwLine(line, line, lineBytes, width);
  }
  return record;
}

// writePnm's answer when the file could not be opened (errno says why).
constexpr int kCannotOpen = -1;

// Writes the record as P6, P5 or P4 (`kind`) to a new file at `path`; 0
// when all of it reached the file, else kCannotOpen or the errno value.
int writePnm(const BitmapData& record, char kind, std::uint64_t lineBytes, const char* path) {
  std::FILE* raw = std::fopen(path, "wb");
  if (raw == nullptr) return kCannotOpen;
  FileCloser closer(raw);
  errno = 0;
  bool ok =
      kind == '4'
          ? std::fprintf(raw, "P4\n%lu %lu\n", static_cast<unsigned long>(record.width),
                         static_cast<unsigned long>(record.height)) > 0
          : std::fprintf(raw, "P%c\n%lu %lu\n255\n", kind, static_cast<unsigned long>(record.width),
                         static_cast<unsigned long>(record.height)) > 0;
  const unsigned char* pixels = record.pixels;
  const std::int32_t stride = record.stride;
  std::vector<unsigned char> bwLine(kind == '4' ? lineBytes : 0);
  for (std::uint64_t y = 0; ok && y < record.height; ++y) {
    const unsigned char* line = pixels + y * static_cast<std::uint64_t>(stride);
    if (kind == '4') {
      invertBwLine(bwLine.data(), line, lineBytes, record.width);
      line = bwLine.data();
    }
    ok = std::fwrite(line, 1, lineBytes, raw) == lineBytes;
  }
  int code = ok ? 0 : (errno != 0 ? errno : EIO);
  errno = 0;
  if (!closer.Close() && code == 0) code = errno != 0 ? errno : EIO;
  return code;
}

// A name for a new file beside `path` that does not exist yet, hidden, in
// the command-line tool's pattern for its own temporary files; empty when
// none was found.
std::filesystem::path temporaryBeside(const char* path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  static std::atomic<unsigned> counter{0};
  const auto now =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[32];
    const unsigned tag = (now ^ (counter.fetch_add(1) * 0x9E3779B9u)) & 0xFFFFFFFFu;
    std::snprintf(suffix, sizeof suffix, ".defringe-%08x.tmp", tag);
    fs::path candidate = target;
    candidate.replace_filename("." + target.filename().string() + suffix);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return fs::path();
}

bool savePnm(const BitmapData& record, const char* path, char* error, std::size_t errorSize) {
  const std::int32_t format = record.format;
  char kind = 0;
  if (format == bfRGB) kind = '6';
  if (format == bfGray) kind = '5';
  if (format == bfBW) kind = '4';
  if (kind == 0) {
    setError(error, errorSize, path,
             "format " + std::to_string(format) +
                 " cannot be saved as PNM (only 3 RGB, 5 gray and 6 black and white)");
    return false;
  }
  const std::uint64_t lineBytes = LineBytes(format, record.width);
  const std::int32_t stride = record.stride;
  if (record.height != 0 && lineBytes != 0 &&
      (record.pixels == nullptr || stride < 0 || static_cast<std::uint64_t>(stride) < lineBytes)) {
    setError(error, errorSize, path, "the bitmap's lines do not fit in its stride");
    return false;
  }

  // A new file or a regular one is written beside its name and put in
  // place only when complete, so a failed save leaves what was there. What
  // else stands under the name (a link, a device, a pipe) is written
  // through in place and never removed: it is not ours.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_type existing = fs::symlink_status(path, ec).type();
  const bool ours = existing == fs::file_type::not_found || existing == fs::file_type::regular;
  const fs::path temporary = ours ? temporaryBeside(path) : fs::path();
  if (!temporary.empty()) {
    const int code = writePnm(record, kind, lineBytes, temporary.string().c_str());
    if (code == 0) {
      if (existing == fs::file_type::regular) {
        fs::permissions(temporary, fs::status(path, ec).permissions(), ec);
      }
      fs::rename(temporary, path, ec);
      if (!ec) return true;
      const std::string reason = ec.message();
      fs::remove(temporary, ec);
      setError(error, errorSize, path, reason);
      return false;
    }
    fs::remove(temporary, ec);
    if (code != kCannotOpen) {
      setError(error, errorSize, path, systemReason(code));
      return false;
    }
    // No file can be made beside it (a folder without write access to a
    // writable file): the file is rewritten in place.
  }
  errno = 0;
  const int code = writePnm(record, kind, lineBytes, path);
  if (code == 0) return true;
  const int reason = code == kCannotOpen ? errno : code;
  if (ours && code != kCannotOpen) std::remove(path);
  setError(error, errorSize, path, systemReason(reason));
  return false;
}

}  // namespace

BitmapData* LoadPnm(const char* path, char* error, std::size_t errorSize) noexcept {
  try {
    return loadPnm(path, error, errorSize);
  } catch (const std::exception&) {
    setError(error, errorSize, path, "not enough memory");
    return nullptr;
  }
}

bool SavePnm(const BitmapData& record, const char* path, char* error,
             std::size_t errorSize) noexcept {
  try {
    return savePnm(record, path, error, errorSize);
  } catch (const std::exception&) {
    setError(error, errorSize, path, "not enough memory");
    return false;
  }
}

}  // namespace fr::host
