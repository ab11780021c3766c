// PngReader.cpp: PNG pages read through libpng, row by row, and the
// header probe of `info`.
//
// Every libpng call that can fail runs in a guard (PngShared.h). Interlaced
// files are decoded whole (their passes need the full page).
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"
#include "codecs/png/PngShared.h"

namespace fr::codecs {
namespace {

// The guards: each answers false when libpng raised an error inside it.
bool guardReadInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  return true;
}

bool guardUpdateInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_update_info(png, info);
  return true;
}

bool guardReadRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool guardReadImage(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Reads the rest of the image data and the chunks after it into `end`.
bool guardReadEnd(png_structp png, png_infop end) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, end);
  return true;
}

// A pixels-per-metre value as dots per inch: a whole number when the value
// is that number's metric rounding (300 DPI is stored as 11811 per metre).
double metreToInch(png_uint_32 perMetre) {
  const double dpi = perMetre * 0.0254;
  const double whole = std::round(dpi);
  return std::lround(whole / 0.0254) == static_cast<long>(perMetre) ? whole : dpi;
}

// Texts (the XMP packet apart, "Software" left out: writers put their own)
// and eXIf, as read before or after the image data. Texts beyond
// kMaxPngTextBytes in all are left out (each copy of the page's metadata
// would hold them again).
// Returns how many were left out.
std::size_t readTexts(png_structp png, png_infop info, Metadata* meta) {
  png_textp texts = nullptr;
  const int count = png_get_text(png, info, &texts, nullptr);
  std::size_t held = 0;
  std::size_t leftOut = 0;
  for (int i = 0; i < count; ++i) {
    const png_text& t = texts[i];
    const std::string key = t.key != nullptr ? t.key : "";
    const std::size_t length =
        t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
    if (length > kMaxPngTextBytes - held) {
      ++leftOut;
      continue;
    }
    held += length;
    const std::string text = t.text != nullptr ? std::string(t.text, length) : std::string();
    if (key == kPngXmpKeyword) {
      meta->xmp = text;
    } else if (key != "Software") {
      meta->texts.push_back({key, text, t.compression, t.lang != nullptr ? t.lang : "",
                             t.lang_key != nullptr ? t.lang_key : ""});
    }
  }
  png_uint_32 exifBytes = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0 && exif != nullptr) {
    meta->exif.assign(exif, exif + exifBytes);
  }
  return leftOut;
}

// Texts, eXIf, gAMA, cHRM and sRGB as read before the image data.
// Returns how many texts were left out.
std::size_t readChunks(png_structp png, png_infop info, Metadata* meta) {
  const std::size_t leftOut = readTexts(png, info, meta);
  png_fixed_point gamma = 0;
  if (png_get_gAMA_fixed(png, info, &gamma) != 0 && gamma > 0) {
    meta->gamma = static_cast<std::uint32_t>(gamma);
  }
  png_fixed_point c[8] = {};
  if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0) {
    meta->chromaticities.assign(c, c + 8);
  }
  int intent = -1;
  if (png_get_sRGB(png, info, &intent) != 0) meta->srgbIntent = intent;
  return leftOut;
}

// The notes of PNG chunks left out by this reader's limits, `where` being
// "before" or "after" (the image data).
std::string chunkCacheNote(const char* where) {
  return std::string("chunks ") + where + " the image data left out (a file keeps at most " +
         std::to_string(kMaxPngAncillaryChunks) + " texts and other such chunks)";
}

// Appends to *note that `count` texts were left out for their size.
void addTextsLeftOut(std::size_t count, const char* where, std::string* note) {
  if (count == 0) return;
  *note += (note->empty() ? "" : "; ") + std::to_string(count) + " texts " + where +
           " the image data left out (more than " + std::to_string(kMaxPngTextBytes >> 20) +
           " MiB of them)";
}

class PngReader final : public SinglePageReader {
 public:
  explicit PngReader(std::FILE* file) : file_(file) {}
  ~PngReader() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &info_, &end_);
    std::fclose(file_);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool Open(std::string* error);

  FileFormat Format() const override { return FileFormat::kPng; }

 private:
  bool checkData(std::string* error);

 public:
  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override;
  // The note tells of chunks left out before the image data too: the page
  // has no other way to pass it on.
  Metadata PageTrailer(std::string* note) const override {
    *note = leadNote_.empty() || trailerNote_.empty() ? leadNote_ + trailerNote_
                                                      : leadNote_ + "; " + trailerNote_;
    return trailer_;
  }

 private:
  void readTrailer();
  std::string reason(const char* what) const {
    if (std::ferror(file_)) return ReadFailure(file_);
    return std::string(what) + ": " +
           (message_.text[0] != '\0' ? message_.text : "decoding failed");
  }

  std::FILE* file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_infop end_ = nullptr;  // the chunks after the image data
  PngMessage message_;
  std::uint64_t rowBytes_ = 0;
  std::uint32_t row_ = 0;
  std::vector<unsigned char> whole_;  // interlaced pages only
  Metadata trailer_;                  // read from end_ after the last line
  std::string trailerNote_;           // why part of it is missing
  std::string leadNote_;              // a chunk before the image data libpng dropped or ignored
};

// The pixels of an 8-bit RGBA or gray-alpha PNG whose alpha is not 255,
// counted over the whole image by a separate decoder; the file is put back
// at its start. -1 when the image cannot be decoded (the real reader then
// says why).
struct AlphaScan {
  png_structp png;
  png_infop info;
  png_bytep row;
  png_uint_32 width, height;
  int channels;
  std::uint64_t notOpaque;
};

bool guardScanAlpha(AlphaScan* a) {
  if (setjmp(png_jmpbuf(a->png))) return false;
  for (png_uint_32 y = 0; y < a->height; ++y) {
    png_read_row(a->png, a->row, nullptr);
    for (png_uint_32 x = 0; x < a->width; ++x) {
      a->notOpaque += a->row[x * a->channels + a->channels - 1] != 255;
    }
  }
  return true;
}

bool guardScanHeader(AlphaScan* a) {
  if (setjmp(png_jmpbuf(a->png))) return false;
  png_read_info(a->png, a->info);
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(a->png, a->info, &a->width, &a->height, &depth, &colour, &interlace, nullptr,
               nullptr);
  a->channels = colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 2;
  return depth == 8 && interlace == PNG_INTERLACE_NONE &&
         (colour == PNG_COLOR_TYPE_RGB_ALPHA || colour == PNG_COLOR_TYPE_GRAY_ALPHA) &&
         a->width <= kMaxWidth && a->height <= kMaxHeight;
}

long long countNotOpaque(std::FILE* file) {
  PngMessage message;
  AlphaScan a{};
  a.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, PngOnError, PngIgnoreWarning);
  if (a.png == nullptr) return -1;
  a.info = png_create_info_struct(a.png);
  long long result = -1;
  if (a.info != nullptr) {
    png_init_io(a.png, file);
    png_set_chunk_malloc_max(a.png, 8u << 20);
    png_set_chunk_cache_max(a.png, kMaxPngAncillaryChunks);
    if (guardScanHeader(&a)) {
      std::vector<unsigned char> row(std::size_t{a.width} * a.channels);
      a.row = row.data();
      if (guardScanAlpha(&a)) result = static_cast<long long>(a.notOpaque);
    }
  }
  png_destroy_read_struct(&a.png, &a.info, nullptr);
  std::rewind(file);
  return result;
}

// The colour type in the IHDR at its fixed place, or -1; the file is put
// back at its start.
int peekColourType(std::FILE* file) {
  unsigned char head[29] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  return got == sizeof head ? head[25] : -1;
}

bool PngReader::Open(std::string* error) {
  const int peeked = peekColourType(file_);
  long long notOpaque = 0;
  if (peeked == PNG_COLOR_TYPE_RGB_ALPHA || peeked == PNG_COLOR_TYPE_GRAY_ALPHA) {
    notOpaque = countNotOpaque(file_);
  }
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message_, PngOnError, PngKeepWarning);
  if (png_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  info_ = png_create_info_struct(png_);
  end_ = info_ != nullptr ? png_create_info_struct(png_) : nullptr;
  if (end_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  png_init_io(png_, file_);
  // Declared sizes beyond these are refused by libpng before it allocates.
  png_set_user_limits(png_, kMaxWidth, kMaxHeight);
  png_set_chunk_malloc_max(png_, 8u << 20);
  // Text chunks may each expand to that much: a few dozen are all a scan
  // carries, and libpng's own cap of 1000 would let a small file take
  // gigabytes (see also kMaxPngTextBytes).
  png_set_chunk_cache_max(png_, kMaxPngAncillaryChunks);
  if (!guardReadInfo(png_, info_)) {
    *error = reason("corrupt PNG");
    return false;
  }
  // libpng drops a damaged ancillary chunk (a CRC error, a chunk beyond its
  // cache) or ignores an invalid one with a warning only.
  if (std::strstr(message_.warning, "chunk cache") != nullptr) {
    leadNote_ = chunkCacheNote("before");
  } else if (message_.warning[0] != '\0') {
    leadNote_ = std::string("a chunk before the image data was dropped or ignored (") +
                message_.warning + ")";
  }
  message_.warning[0] = '\0';
  png_set_error_fn(png_, &message_, PngOnError, PngIgnoreWarning);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  int interlace = 0;
  png_get_IHDR(png_, info_, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  const bool rgb16 = acceptRgb16_ && depth == 16 && colour == PNG_COLOR_TYPE_RGB;
  if (depth == 16 && !rgb16) {
    *error =
        "16 bits per sample are not supported; defringe filters 8-bit samples and will not reduce "
        "them";
    return false;
  }
  if ((colour & PNG_COLOR_MASK_ALPHA) != 0) {
    // A fully opaque alpha channel carries nothing: it is set aside and
    // written again as it was. Real transparency would be lost.
    if (notOpaque != 0) {
      *error = notOpaque > 0
                   ? "has transparency (" + std::to_string(notOpaque) +
                         " pixels not fully opaque), which defringe would lose; flatten the "
                         "image onto its background (or remove the alpha channel) first"
                   : "has an alpha channel that cannot be checked (interlaced or not 8-bit); "
                     "remove the alpha channel first";
      return false;
    }
    png_set_strip_alpha(png_);
    page_.opaqueAlpha = true;
    colour &= ~PNG_COLOR_MASK_ALPHA;
  }
  if (png_get_valid(png_, info_, PNG_INFO_tRNS) != 0) {
    *error =
        "has transparency (tRNS), which defringe would lose; flatten the image onto its "
        "background first";
    return false;
  }
  switch (colour) {
    case PNG_COLOR_TYPE_RGB:
      page_.mode = rgb16 ? PixelMode::kRgb16 : PixelMode::kRgb;
      page_.storedAs = rgb16               ? "RGB 16-bit"
                       : page_.opaqueAlpha ? "RGBA 8-bit (opaque)"
                                           : "RGB 8-bit";
      // PNG stores 16-bit samples most significant byte first.
      if (rgb16 && !BigEndianMachine()) png_set_swap(png_);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      png_set_palette_to_rgb(png_);
      page_.mode = PixelMode::kRgb;
      page_.expanded = true;
      page_.storedAs = "palette " + std::to_string(depth) + "-bit";
      break;
    case PNG_COLOR_TYPE_GRAY:
      page_.mode = depth == 1 ? PixelMode::kBilevel : PixelMode::kGray;
      if (depth == 2 || depth == 4) {
        png_set_expand_gray_1_2_4_to_8(png_);
        page_.expanded = true;
      }
      page_.storedAs = depth == 1 ? "bilevel" : "gray " + std::to_string(depth) + "-bit";
      if (page_.opaqueAlpha) page_.storedAs = "gray and alpha 8-bit (opaque)";
      break;
    default:
      *error = "PNG colour type " + std::to_string(colour) + " is not supported";
      return false;
  }
  page_.wholePageCodec = interlace != PNG_INTERLACE_NONE;
  if (!CheckPageSize(width, height, static_cast<unsigned>(LineBytes(page_.mode, 1)),
                     page_.wholePageCodec, error)) {
    return false;
  }
  page_.width = width;
  page_.height = height;
  if (page_.wholePageCodec) png_set_interlace_handling(png_);
  if (!guardUpdateInfo(png_, info_)) {
    *error = reason("corrupt PNG");
    return false;
  }
  rowBytes_ = png_get_rowbytes(png_, info_);
  if (rowBytes_ != LineBytes(page_.mode, width)) {
    *error = "corrupt PNG: unexpected line size";
    return false;
  }
  if (!checkData(error)) return false;

  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccBytes = 0;
  if (png_get_iCCP(png_, info_, &iccName, &iccCompression, &icc, &iccBytes) != 0 &&
      icc != nullptr) {
    page_.iccProfile.assign(icc, icc + iccBytes);
  }

  const std::size_t textsLeftOut = readChunks(png_, info_, &page_.metadata);
  addTextsLeftOut(textsLeftOut, "before", &leadNote_);

  png_uint_32 xPer = 0;
  png_uint_32 yPer = 0;
  int unit = 0;
  if (png_get_pHYs(png_, info_, &xPer, &yPer, &unit) != 0 && xPer > 0 && yPer > 0) {
    if (unit == PNG_RESOLUTION_METER) {
      page_.resolution = {metreToInch(xPer), metreToInch(yPer), ResolutionUnit::kInch};
    } else {
      page_.resolution = {static_cast<double>(xPer), static_cast<double>(yPer),
                          ResolutionUnit::kNone};
    }
  }
  return true;
}

// The rest of the file must be able to inflate to the page's lines, each
// with its filter byte: a file that cannot is cut short, and an interlaced
// page would take its whole size in memory before the first line failed.
bool PngReader::checkData(std::string* error) {
  const long here = std::ftell(file_);
  std::uint64_t remaining = 0;
  if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    if (end > here) remaining = static_cast<std::uint64_t>(end - here);
    std::fseek(file_, here, SEEK_SET);
  }
  // libpng has read ahead of `here` by at most its input buffer.
  remaining += PNG_ZBUF_SIZE;
  const std::uint64_t need = std::uint64_t{page_.height} * (rowBytes_ + 1);
  if (here >= 0 && remaining <= ~std::uint64_t{0} / kMaxDeflateRatio &&
      remaining * kMaxDeflateRatio < need) {
    *error = "truncated PNG: the rest of the file cannot hold " + std::to_string(page_.width) +
             " x " + std::to_string(page_.height) + " pixels";
    return false;
  }
  page_.readerBytes = 2 * (rowBytes_ + 1) + (64u << 10);
  if (page_.wholePageCodec) page_.readerBytes += rowBytes_ * page_.height + 8u * page_.height;
  return true;
}

bool PngReader::ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) {
  if (page_.wholePageCodec) {
    if (whole_.empty()) {
      whole_.assign(rowBytes_ * page_.height, 0);
      std::vector<png_bytep> rows(page_.height);
      for (std::uint32_t y = 0; y < page_.height; ++y) rows[y] = whole_.data() + y * rowBytes_;
      if (!guardReadImage(png_, rows.data())) {
        *error = reason("corrupt or truncated PNG");
        whole_.clear();
        return false;
      }
      readTrailer();
    }
    std::memcpy(lines, whole_.data() + row_ * rowBytes_, rowBytes_ * count);
    row_ += count;
    if (row_ == page_.height) std::vector<unsigned char>().swap(whole_);
    return true;
  }
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    if (!guardReadRow(png_, lines + i * rowBytes_)) {
      *error = reason("corrupt or truncated PNG");
      return false;
    }
  }
  if (row_ == page_.height) readTrailer();
  return true;
}

// The chunks after the image data, read once every row is decoded. A fault
// there (a file cut short after its rows, a damaged chunk, a checksum of
// the image data that does not match) comes after rows that decoded
// cleanly and may already be written, and a reader that never looked past
// them, as most do, would show the same page: so the page stands. The
// chunks read before the fault are kept, the rest are left out, and the
// note says so, for the caller to pass on. A damaged chunk that libpng
// drops with a warning is told the same way.
void PngReader::readTrailer() {
  message_.text[0] = '\0';
  png_set_error_fn(png_, &message_, PngOnError, PngKeepWarning);
  const bool whole = guardReadEnd(png_, end_);
  const std::size_t textsLeftOut = readTexts(png_, end_, &trailer_);
  if (!whole) {
    const std::string why = std::feof(file_) ? "the file ends early" : reason("corrupt PNG");
    trailerNote_ = "the chunks after the image data could not be read whole (" + why +
                   "); the part after the fault is left out";
  } else if (std::strstr(message_.warning, "chunk cache") != nullptr) {
    trailerNote_ = chunkCacheNote("after");
  } else if (message_.warning[0] != '\0') {
    trailerNote_ =
        std::string("a damaged chunk after the image data is left out (") + message_.warning + ")";
  }
  addTextsLeftOut(textsLeftOut, "after", &trailerNote_);
}

}  // namespace

std::unique_ptr<ImageReader> OpenPng(std::FILE* file, bool acceptRgb16, std::string* error) {
  auto reader = std::make_unique<PngReader>(file);
  reader->AcceptRgb16(acceptRgb16);
  if (!reader->Open(error)) return nullptr;
  return reader;
}

bool ProbePng(std::FILE* file, ImageProbe* probe, std::string* error) {
  PngMessage message;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, PngOnError, PngIgnoreWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr;
  if (ok) {
    png_init_io(png, file);
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, kMaxPngAncillaryChunks);
    ok = guardReadInfo(png, info);
  }
  if (ok) {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    probe->width = width;
    probe->height = height;
    const char* kind = colour == PNG_COLOR_TYPE_RGB_ALPHA    ? "RGBA"
                       : colour == PNG_COLOR_TYPE_RGB        ? "RGB"
                       : colour == PNG_COLOR_TYPE_PALETTE    ? "palette"
                       : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? "gray and alpha"
                                                             : "gray";
    probe->storedAs = std::string(kind) + " " + std::to_string(depth) + "-bit";
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) probe->storedAs += " with tRNS";
    png_uint_32 xPer = 0, yPer = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xPer, &yPer, &unit) != 0 && xPer > 0 &&
        unit == PNG_RESOLUTION_METER) {
      probe->resolution = {metreToInch(xPer), metreToInch(yPer), ResolutionUnit::kInch};
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccBytes = 0;
    if (png_get_iCCP(png, info, &name, &compression, &icc, &iccBytes) != 0) {
      probe->iccBytes = iccBytes;
    }
  } else {
    *error = std::string("corrupt PNG: ") + (message.text[0] != '\0' ? message.text : "no header");
  }
  if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  std::fclose(file);
  return ok;
}

}  // namespace fr::codecs
