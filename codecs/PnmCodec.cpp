// PnmCodec.cpp: binary PNM (P4 bilevel, P5 gray, P6 RGB), maxval 255.
//
// PNM carries no resolution. P4's set bit is black, so its pages are
// bilevel with minIsWhite; P5 is gray with 0 black. Only the first image of
// a file is read.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/Limits.h"
#include "codecs/Pnm.h"
#include "codecs/internal/Codecs.h"

namespace fr::codecs {
namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One decimal header field, after blanks and comments. Values that do not
// fit 32 bits are held as kTooBig, so that the size check can name them.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 32;

bool readField(std::FILE* file, std::uint64_t* value, std::string* error) {
  int c = std::fgetc(file);
  for (;;) {
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
    } else if (isSpace(c)) {
      c = std::fgetc(file);
    } else {
      break;
    }
  }
  if (c == EOF) {
    *error = "truncated PNM header";
    return false;
  }
  if (c < '0' || c > '9') {
    *error = "malformed PNM header";
    return false;
  }
  std::uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    if (v < kTooBig) v = v * 10 + static_cast<unsigned>(c - '0');
    c = std::fgetc(file);
  }
  // Exactly one blank ends the field; after maxval it is the last header
  // byte. A comment right after the digits ends the field too, and the line
  // end that closes it counts as that blank.
  if (c == '#') {
    while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
  }
  if (c != EOF && !isSpace(c)) {
    *error = "malformed PNM header";
    return false;
  }
  *value = v < kTooBig ? v : kTooBig;
  return true;
}

class PnmReader final : public SinglePageReader {
 public:
  explicit PnmReader(std::FILE* file) : file_(file) {}
  ~PnmReader() override { std::fclose(file_); }
  PnmReader(const PnmReader&) = delete;
  PnmReader& operator=(const PnmReader&) = delete;

  bool ReadHeader(std::string* error);

  FileFormat Format() const override { return FileFormat::kPnm; }
  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override {
    const std::uint64_t bytes = LineBytes(page_.mode, page_.width) * count;
    if (std::fread(lines, 1, bytes, file_) != bytes) {
      *error = ReadFailure(file_);
      return false;
    }
    return true;
  }

 private:
  std::FILE* file_;
};

bool PnmReader::ReadHeader(std::string* error) {
  const int p = std::fgetc(file_);
  const int kind = std::fgetc(file_);
  if (p != 'P' || kind < '1' || kind > '7') {
    *error = "not a PNM file";
    return false;
  }
  if (kind == '1' || kind == '2' || kind == '3') {
    *error = "plain (text) PNM is not supported; only binary P4, P5 and P6";
    return false;
  }
  if (kind == '7') {
    *error = "PAM (P7) is not supported; only binary P4, P5 and P6";
    return false;
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t maxval = 1;
  if (!readField(file_, &width, error) || !readField(file_, &height, error)) return false;
  if (kind != '4' && !readField(file_, &maxval, error)) return false;
  if (maxval > 255) {
    *error = "16 bits per sample (maxval " + std::to_string(maxval) +
             ") are not supported; defringe filters 8-bit samples and will not reduce them";
    return false;
  }
  if (kind != '4' && maxval != 255) {
    *error = "PNM maxval " + std::to_string(maxval) + " is not supported; only 255";
    return false;
  }
  page_.mode = kind == '6' ? PixelMode::kRgb : kind == '5' ? PixelMode::kGray : PixelMode::kBilevel;
  page_.minIsWhite = kind == '4';
  page_.storedAs = kind == '6' ? "RGB 8-bit" : kind == '5' ? "gray 8-bit" : "bilevel";
  if (!CheckPageSize(width, height, page_.mode == PixelMode::kRgb ? 3 : 1, false, error)) {
    return false;
  }
  page_.width = static_cast<std::uint32_t>(width);
  page_.height = static_cast<std::uint32_t>(height);

  // A file shorter than its header says is refused before any work is done.
  const long start = std::ftell(file_);
  if (start >= 0 && std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    const std::uint64_t need = LineBytes(page_.mode, page_.width) * page_.height;
    if (end >= start && static_cast<std::uint64_t>(end - start) < need) {
      *error = "truncated file (" + std::to_string(end - start) + " of " + std::to_string(need) +
               " pixel bytes)";
      return false;
    }
    std::fseek(file_, start, SEEK_SET);
  }
  return true;
}

class PnmWriter final : public ImageWriter {
 public:
  explicit PnmWriter(std::FILE* file) : file_(file) {}

  bool MultiPage() const override { return false; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override {
    note->clear();
    if (pages_++ != 0) {
      *error = "PNM files hold one page";
      return false;
    }
    info_ = info;
    // P4 stores 1 as black and P5 stores 0 as black: the other sense is
    // inverted on the way out.
    invert_ = (info.mode == PixelMode::kBilevel && !info.minIsWhite) ||
              (info.mode == PixelMode::kGray && info.minIsWhite);
    const char* magic = info.mode == PixelMode::kRgb    ? "P6"
                        : info.mode == PixelMode::kGray ? "P5"
                                                        : "P4";
    const int n = info.mode == PixelMode::kBilevel
                      ? std::fprintf(file_, "%s\n%u %u\n", magic, info.width, info.height)
                      : std::fprintf(file_, "%s\n%u %u\n255\n", magic, info.width, info.height);
    if (n < 0) {
      *error = WriteFailure();
      return false;
    }
    return true;
  }
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override {
    const std::uint64_t bytes = LineBytes(info_.mode, info_.width);
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* line = lines + i * bytes;
      if (invert_) {
        scratch_.assign(line, line + bytes);
        InvertSamples(info_.mode, reinterpret_cast<unsigned char*>(scratch_.data()), info_.width);
        line = reinterpret_cast<const unsigned char*>(scratch_.data());
      }
      if (std::fwrite(line, 1, bytes, file_) != bytes) {
        *error = WriteFailure();
        return false;
      }
    }
    return true;
  }
  bool FinishPage(std::string*) override { return true; }
  bool Finish(std::string*) override { return true; }

 private:
  std::FILE* file_;
  PageInfo info_;
  bool invert_ = false;
  int pages_ = 0;
  std::string scratch_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenPnm(std::FILE* file, std::string* error) {
  auto reader = std::make_unique<PnmReader>(file);
  if (!reader->ReadHeader(error)) return nullptr;
  return reader;
}

std::unique_ptr<ImageReader> OpenPnmFile(const std::string& path, std::string* error) {
  FileFormat format = FileFormat::kPnm;
  std::FILE* file = OpenAndSniff(path, &format, error);
  if (file == nullptr) return nullptr;
  if (format != FileFormat::kPnm) {
    std::fclose(file);
    *error = std::string("a ") + FormatName(format) + " file, not PNM";
    return nullptr;
  }
  return OpenPnm(file, error);
}

std::unique_ptr<ImageWriter> NewPnmWriter(std::FILE* file) {
  return std::make_unique<PnmWriter>(file);
}

}  // namespace fr::codecs
