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

#include "codecs/Admission.h"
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

// Texts (the XMP packet apart; a "Software" naming this program dropped),
// eXIf and tIME, as read before or after the image data. Texts beyond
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
    } else if ((key != "Software" && key != kPngProcessingSoftwareKeyword) ||
               !NamesThisProgram(text)) {
      meta->texts.push_back({key, text, t.compression, t.lang != nullptr ? t.lang : "",
                             t.lang_key != nullptr ? t.lang_key : ""});
    }
  }
  png_uint_32 exifBytes = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0 && exif != nullptr) {
    meta->exif.assign(exif, exif + exifBytes);
  }
  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) != 0 && time != nullptr) {
    meta->pngTime = {time->year, time->month, time->day, time->hour, time->minute, time->second};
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
  png_unknown_chunkp unknown = nullptr;
  const int unknowns = png_get_unknown_chunks(png, info, &unknown);
  for (int i = 0; i < unknowns; ++i) {
    const png_unknown_chunk& chunk = unknown[i];
    // The rendering intent, 0 to 3 (another value is no sRGB chunk).
    if (std::memcmp(chunk.name, "sRGB", 4) == 0 && chunk.size == 1 && chunk.data[0] <= 3) {
      meta->srgbIntent = chunk.data[0];
    }
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) != 0 && background != nullptr) {
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) {
      meta->background = {background->gray};
      meta->backgroundBits = depth;
    } else {
      // A palette's entry is given by libpng as its colour, 8 bits a sample.
      meta->background = {background->red, background->green, background->blue};
      meta->backgroundBits = colour == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
    }
  }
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

// What a PNG header says about its page, read once (describeHeader) for
// the reader and for `info`'s probe.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  int interlace = 0;
  // What is stored, without judging it: "RGBA 16-bit", "gray 8-bit with tRNS".
  std::string storedAs;
  StoredSamples samples;  // in the terms of Admission.h
  Resolution resolution;
  png_bytep icc = nullptr;  // libpng's, while its info struct lives
  png_uint_32 iccBytes = 0;
  Metadata metadata;  // the chunks before the image data
  std::size_t textsLeftOut = 0;
  bool grayPalette = false;  // a palette whose every entry has red = green = blue
};

StoredSamples admissionSamples(const PngHeader& h, bool transparencyChunk) {
  StoredSamples s;
  const int colour = h.colour & ~PNG_COLOR_MASK_ALPHA;
  s.colour = colour == PNG_COLOR_TYPE_GRAY      ? StoredColour::kGray
             : colour == PNG_COLOR_TYPE_RGB     ? StoredColour::kRgb
             : colour == PNG_COLOR_TYPE_PALETTE ? StoredColour::kPalette
                                                : StoredColour::kOther;
  s.code = static_cast<std::uint16_t>(colour);
  s.extras = (h.colour & PNG_COLOR_MASK_ALPHA) != 0 ? 1 : 0;
  s.firstExtraIsAlpha = s.extras != 0;
  s.samples = static_cast<std::uint16_t>((colour == PNG_COLOR_TYPE_RGB ? 3 : 1) + s.extras);
  s.bits = static_cast<std::uint16_t>(h.depth);
  s.interlaced = h.interlace != PNG_INTERLACE_NONE;
  s.transparencyChunk = transparencyChunk;
  return s;
}

// The page's header, once libpng has read the chunks before the image data.
void describeHeader(png_structp png, png_infop info, PngHeader* h) {
  png_get_IHDR(png, info, &h->width, &h->height, &h->depth, &h->colour, &h->interlace, nullptr,
               nullptr);
  const char* kind = h->colour == PNG_COLOR_TYPE_RGB_ALPHA    ? "RGBA"
                     : h->colour == PNG_COLOR_TYPE_RGB        ? "RGB"
                     : h->colour == PNG_COLOR_TYPE_PALETTE    ? "palette"
                     : h->colour == PNG_COLOR_TYPE_GRAY_ALPHA ? "gray and alpha"
                                                              : "gray";
  h->storedAs = std::string(kind) + " " + std::to_string(h->depth) + "-bit";
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (trns) h->storedAs += " with tRNS";
  h->samples = admissionSamples(*h, trns);
  png_uint_32 xPer = 0;
  png_uint_32 yPer = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &xPer, &yPer, &unit) != 0 && xPer > 0 && yPer > 0) {
    if (unit == PNG_RESOLUTION_METER) {
      h->resolution = {metreToInch(xPer), metreToInch(yPer), ResolutionUnit::kInch};
    } else {
      h->resolution = {static_cast<double>(xPer), static_cast<double>(yPer), ResolutionUnit::kNone};
    }
  }
  png_charp iccName = nullptr;
  int iccCompression = 0;
  if (png_get_iCCP(png, info, &iccName, &iccCompression, &h->icc, &h->iccBytes) == 0 ||
      h->icc == nullptr) {
    h->icc = nullptr;
    h->iccBytes = 0;
  }
  h->textsLeftOut = readChunks(png, info, &h->metadata);
  png_colorp palette = nullptr;
  int entries = 0;
  if (h->colour == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &entries) != 0) {
    h->grayPalette = entries > 0;
    for (int i = 0; i < entries; ++i) {
      const png_color& c = palette[i];
      h->grayPalette = h->grayPalette && c.red == c.green && c.red == c.blue;
    }
  }
}

// Sets up a read struct on `file` as the reader and the probe read: chunks
// of at most 8 MiB, and at most kMaxPngAncillaryChunks of them. Text
// chunks may each expand to that much: a few dozen are all a scan carries,
// and libpng's own cap of 1000 would let a small file take gigabytes (see
// also kMaxPngTextBytes).
// The sRGB chunk is kept as it is stored and read here (readChunks):
// libpng takes sRGB and iCCP for two profiles and drops the one it meets
// second, and a page with both keeps its ICC profile.
void startReading(png_structp png, std::FILE* file) {
  png_init_io(png, file);
  png_set_chunk_malloc_max(png, 8u << 20);
  png_set_chunk_cache_max(png, kMaxPngAncillaryChunks);
  static const png_byte kSrgb[] = {'s', 'R', 'G', 'B', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kSrgb, 1);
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
  bool readHeader(std::string* error);
  bool setUpColour(const PngHeader& header, std::string* error);
  bool setUpRows(std::string* error);
  void keepHeader(const PngHeader& header);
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
  // A line as the file stores it, before libpng widens it (palette to RGB,
  // short gray to 8 bits): what the image data must inflate to.
  std::uint64_t storedRowBytes_ = 0;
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
  std::uint64_t visible;  // alpha above 0
};

bool guardScanAlpha(AlphaScan* a) {
  if (setjmp(png_jmpbuf(a->png))) return false;
  for (png_uint_32 y = 0; y < a->height; ++y) {
    png_read_row(a->png, a->row, nullptr);
    for (png_uint_32 x = 0; x < a->width; ++x) {
      const unsigned char alpha = a->row[x * a->channels + a->channels - 1];
      a->notOpaque += alpha != 255;
      a->visible += alpha != 0;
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

// The pixels of an 8-bit RGBA or gray-alpha PNG whose alpha is not 255
// (*notOpaque) and not 0 (*visible); false when they cannot be counted.
bool scanAlpha(std::FILE* file, std::uint64_t* notOpaque, std::uint64_t* visible) {
  PngMessage message;
  AlphaScan a{};
  a.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, PngOnError, PngIgnoreWarning);
  if (a.png == nullptr) return false;
  a.info = png_create_info_struct(a.png);
  bool ok = false;
  if (a.info != nullptr) {
    startReading(a.png, file);
    if (guardScanHeader(&a)) {
      std::vector<unsigned char> row(std::size_t{a.width} * a.channels);
      a.row = row.data();
      ok = guardScanAlpha(&a);
    }
  }
  png_destroy_read_struct(&a.png, &a.info, nullptr);
  std::rewind(file);
  *notOpaque = a.notOpaque;
  *visible = a.visible;
  return ok;
}

// Whether the image data of `file` (at its start) decodes whole, its last
// row and the chunks after it included: a page that is copied rather than
// read must still be a sound file. Rows of every kind and depth are read
// as stored, one at a time (interlaced pages pass by pass), within the
// page limits.
bool guardDecodeRows(png_structp png, png_infop info, std::vector<unsigned char>* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (width > kMaxWidth || height > kMaxHeight) return false;
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row->resize(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row->data(), nullptr);
  }
  png_read_end(png, nullptr);
  return true;
}

bool decodesWhole(std::FILE* file) {
  PngMessage message;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, PngOnError, PngIgnoreWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (info != nullptr) {
    startReading(png, file);
    std::vector<unsigned char> row;
    ok = guardDecodeRows(png, info, &row);
  }
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  std::rewind(file);
  return ok;
}

// -1 when the image cannot be decoded (the real reader then says why).
long long countNotOpaque(std::FILE* file) {
  std::uint64_t notOpaque = 0;
  std::uint64_t visible = 0;
  return scanAlpha(file, &notOpaque, &visible) ? static_cast<long long>(notOpaque) : -1;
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
  if (!readHeader(error)) return false;
  PngHeader header;
  describeHeader(png_, info_, &header);
  header.samples.notOpaque = notOpaque;
  const std::string refusal = Refusal(FileFormat::kPng, header.samples, acceptRgb16_);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  if (!setUpColour(header, error)) return false;
  page_.wholePageCodec = header.interlace != PNG_INTERLACE_NONE;
  if (!CheckPageSize(header.width, header.height, static_cast<unsigned>(LineBytes(page_.mode, 1)),
                     page_.wholePageCodec, error)) {
    return false;
  }
  page_.width = header.width;
  page_.height = header.height;
  storedRowBytes_ =
      (std::uint64_t{header.width} * header.samples.samples * header.samples.bits + 7) / 8;
  if (!setUpRows(error) || !checkData(error)) return false;
  keepHeader(header);
  return true;
}

// libpng's structs on the file, and the chunks before the image data; the
// note of a chunk among them that libpng dropped or ignored.
bool PngReader::readHeader(std::string* error) {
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
  startReading(png_, file_);
  // Declared sizes beyond these are refused by libpng before it allocates.
  png_set_user_limits(png_, kMaxWidth, kMaxHeight);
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
  return true;
}

// The lines handed out for an accepted header: the mode, what is stored,
// and libpng's transforms to them.
bool PngReader::setUpColour(const PngHeader& header, std::string* error) {
  const int depth = header.depth;
  const bool rgb16 = acceptRgb16_ && IsRgb16(header.samples);
  if ((header.colour & PNG_COLOR_MASK_ALPHA) != 0) {
    png_set_strip_alpha(png_);
    page_.opaqueAlpha = true;
  }
  switch (header.colour & ~PNG_COLOR_MASK_ALPHA) {
    case PNG_COLOR_TYPE_RGB:
      page_.mode = rgb16 ? PixelMode::kRgb16 : PixelMode::kRgb;
      page_.storedAs = rgb16               ? "RGB 16-bit"
                       : page_.opaqueAlpha ? "RGBA 8-bit (opaque)"
                                           : "RGB 8-bit";
      // PNG stores 16-bit samples most significant byte first.
      if (rgb16 && !BigEndianMachine()) png_set_swap(png_);
      return true;
    case PNG_COLOR_TYPE_PALETTE:
      png_set_palette_to_rgb(png_);
      if (header.grayPalette) {
        // Gray entries hold no colour: the page is gray, whose samples
        // libpng takes from the equal red, green and blue as they are.
        png_set_rgb_to_gray_fixed(png_, 1, -1, -1);
        page_.mode = PixelMode::kGray;
        page_.expanded = true;
        page_.storedAs = "palette " + std::to_string(depth) + "-bit of gray";
        return true;
      }
      page_.mode = PixelMode::kRgb;
      page_.expanded = true;
      page_.storedAs = "palette " + std::to_string(depth) + "-bit";
      return true;
    case PNG_COLOR_TYPE_GRAY:
      page_.mode = depth == 1 ? PixelMode::kBilevel : PixelMode::kGray;
      if (depth == 2 || depth == 4) {
        png_set_expand_gray_1_2_4_to_8(png_);
        page_.expanded = true;
      }
      page_.storedAs = depth == 1 ? "bilevel" : "gray " + std::to_string(depth) + "-bit";
      if (page_.opaqueAlpha) page_.storedAs = "gray and alpha 8-bit (opaque)";
      return true;
    default:
      break;
  }
  *error = "PNG colour type " + std::to_string(header.colour & ~PNG_COLOR_MASK_ALPHA) +
           " is not supported";
  return false;
}

// libpng's row layout after the transforms, which must be the page's lines.
bool PngReader::setUpRows(std::string* error) {
  if (page_.wholePageCodec) png_set_interlace_handling(png_);
  if (!guardUpdateInfo(png_, info_)) {
    *error = reason("corrupt PNG");
    return false;
  }
  rowBytes_ = png_get_rowbytes(png_, info_);
  if (rowBytes_ != LineBytes(page_.mode, page_.width)) {
    *error = "corrupt PNG: unexpected line size";
    return false;
  }
  return true;
}

// The profile, the chunks and the resolution of the header, for the page.
void PngReader::keepHeader(const PngHeader& header) {
  if (header.icc != nullptr) page_.iccProfile.assign(header.icc, header.icc + header.iccBytes);
  page_.metadata = header.metadata;
  addTextsLeftOut(header.textsLeftOut, "before", &leadNote_);
  page_.resolution = header.resolution;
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
  const std::uint64_t need = std::uint64_t{page_.height} * (storedRowBytes_ + 1);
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
    // Without the reader's size limits: a page that they refuse is
    // described all the same.
    startReading(png, file);
    ok = guardReadInfo(png, info);
  }
  if (ok) {
    PngHeader header;
    describeHeader(png, info, &header);
    probe->width = header.width;
    probe->height = header.height;
    probe->storedAs = header.storedAs;
    probe->resolution = header.resolution;
    probe->iccBytes = header.iccBytes;
    const int colour = header.colour & ~PNG_COLOR_MASK_ALPHA;
    std::uint64_t notOpaque = 0;
    std::uint64_t visible = 1;
    if (header.colour == PNG_COLOR_TYPE_RGB_ALPHA) {
      std::rewind(file);
      if (!scanAlpha(file, &notOpaque, &visible)) visible = 1;
    }
    probe->colourless = colour == PNG_COLOR_TYPE_GRAY ||
                        (colour == PNG_COLOR_TYPE_PALETTE && header.grayPalette) || visible == 0;
    if (probe->colourless) {
      std::rewind(file);
      probe->colourless = decodesWhole(file);
    }
  } else {
    *error = std::string("corrupt PNG: ") + (message.text[0] != '\0' ? message.text : "no header");
  }
  if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  std::fclose(file);
  return ok;
}

}  // namespace fr::codecs
