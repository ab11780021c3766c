// PnmCodec.cpp: binary PNM (P4 bilevel, P5 gray, P6 RGB), maxval 255, and
// P6 with maxval 65535 for readers that accept 16-bit RGB.
//
// PNM carries no resolution. P4's set bit is black, so its pages are
// bilevel with minIsWhite; P5 is gray with 0 black. Only the first image of
// a file is read.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"
#include "codecs/pnm/Pnm.h"

namespace fr::codecs {
namespace {

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One decimal header field, after blanks and comments. Values that do not
// fit 32 bits are held as kTooBig, and *digits keeps the number as written
// (without leading zeros), so that a message can name it.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 32;

bool readField(std::FILE* file, std::uint64_t* value, std::string* digits, std::string* error) {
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
  digits->clear();
  while (c >= '0' && c <= '9') {
    if (v < kTooBig) v = v * 10 + static_cast<unsigned>(c - '0');
    // The number's own digits, at most a few more than the limit needs.
    if ((c != '0' || !digits->empty()) && digits->size() < 64)
      digits->push_back(static_cast<char>(c));
    c = std::fgetc(file);
  }
  if (digits->empty()) digits->push_back('0');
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
    // PNM stores 16-bit samples most significant byte first.
    if (page_.mode == PixelMode::kRgb16 && !BigEndianMachine()) SwapSampleBytes(lines, bytes / 2);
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
  std::string widthDigits;
  std::string heightDigits;
  std::string maxvalDigits = "1";
  if (!readField(file_, &width, &widthDigits, error) ||
      !readField(file_, &height, &heightDigits, error)) {
    return false;
  }
  if (kind != '4' && !readField(file_, &maxval, &maxvalDigits, error)) return false;
  const bool rgb16 = acceptRgb16_ && kind == '6' && maxval == 65535;
  if (maxval > 255 && !rgb16) {
    *error = "16 bits per sample (maxval " + maxvalDigits +
             ") are not supported; defringe filters 8-bit samples and will not reduce them";
    return false;
  }
  if (kind != '4' && maxval != 255 && !rgb16) {
    *error = "PNM maxval " + maxvalDigits + " is not supported; only 255";
    return false;
  }
  // A size beyond 32 bits is named as written, not as the value it is held as.
  if (width == kTooBig || height == kTooBig) {
    *error = "declared size " + widthDigits + " x " + heightDigits +
             " pixels exceeds the limit of " +
             (width == kTooBig ? std::to_string(kMaxWidth) + " pixels per line"
                               : std::to_string(kMaxHeight) + " lines");
    return false;
  }
  page_.mode = rgb16         ? PixelMode::kRgb16
               : kind == '6' ? PixelMode::kRgb
               : kind == '5' ? PixelMode::kGray
                             : PixelMode::kBilevel;
  page_.minIsWhite = kind == '4';
  page_.storedAs = rgb16         ? "RGB 16-bit"
                   : kind == '6' ? "RGB 8-bit"
                   : kind == '5' ? "gray 8-bit"
                                 : "bilevel";
  if (!CheckPageSize(width, height, static_cast<unsigned>(LineBytes(page_.mode, 1)), false,
                     error)) {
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
    swap_ = info.mode == PixelMode::kRgb16 && !BigEndianMachine();
    const bool rgb = info.mode == PixelMode::kRgb || info.mode == PixelMode::kRgb16;
    const char* magic = rgb ? "P6" : info.mode == PixelMode::kGray ? "P5" : "P4";
    const unsigned maxval = info.mode == PixelMode::kRgb16 ? 65535 : 255;
    const int n =
        info.mode == PixelMode::kBilevel
            ? std::fprintf(file_, "%s\n%u %u\n", magic, info.width, info.height)
            : std::fprintf(file_, "%s\n%u %u\n%u\n", magic, info.width, info.height, maxval);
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
      if (invert_ || swap_) {
        scratch_.assign(line, line + bytes);
        auto* copy = reinterpret_cast<unsigned char*>(scratch_.data());
        if (invert_) InvertSamples(info_.mode, copy, info_.width);
        if (swap_) SwapSampleBytes(copy, bytes / 2);
        line = copy;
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
  bool swap_ = false;  // 16-bit samples go out most significant byte first
  int pages_ = 0;
  std::string scratch_;
};

}  // namespace

bool ProbePnm(std::FILE* file, ImageProbe* probe, std::string* error) {
  const auto done = [file](bool ok) {
    std::fclose(file);
    return ok;
  };
  const int p = std::fgetc(file);
  const int kind = std::fgetc(file);
  if (p != 'P' || (kind != '4' && kind != '5' && kind != '6')) {
    *error = "no header of binary PNM (P4, P5, P6)";
    return done(false);
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t maxval = 1;
  std::string digits;
  if (!readField(file, &width, &digits, error) || !readField(file, &height, &digits, error) ||
      (kind != '4' && !readField(file, &maxval, &digits, error))) {
    return done(false);
  }
  if (width == kTooBig || height == kTooBig || maxval == 0 || maxval > 65535) {
    *error = "malformed PNM header";
    return done(false);
  }
  probe->width = static_cast<std::uint32_t>(width);
  probe->height = static_cast<std::uint32_t>(height);
  const bool wide = maxval > 255;
  const std::string depth = maxval == 255     ? "8-bit"
                            : maxval == 65535 ? "16-bit"
                                              : "maxval " + std::to_string(maxval);
  probe->storedAs = kind == '4' ? "bilevel" : std::string(kind == '5' ? "gray " : "RGB ") + depth;
  // Gray and bilevel pages hold no colour, when the file holds all their
  // samples (PNM has no other check of its data).
  const std::uint64_t need = (kind == '4'   ? (width + 7) / 8
                              : kind == '5' ? width * (wide ? 2 : 1)
                                            : width * (wide ? 6 : 3)) *
                             height;
  const long start = std::ftell(file);
  if (kind != '6' && start >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    probe->colourless = end >= start && static_cast<std::uint64_t>(end - start) >= need;
  }
  return done(true);
}

std::unique_ptr<ImageReader> OpenPnm(std::FILE* file, bool acceptRgb16, std::string* error) {
  auto reader = std::make_unique<PnmReader>(file);
  reader->AcceptRgb16(acceptRgb16);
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
  return OpenPnm(file, false, error);
}

std::unique_ptr<ImageWriter> NewPnmWriter(std::FILE* file) {
  return std::make_unique<PnmWriter>(file);
}

}  // namespace fr::codecs
