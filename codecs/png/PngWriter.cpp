// PngWriter.cpp: PNG pages written through libpng, in chunks of rows
// compressed in parallel (PngChunks.h).
//
// Every libpng call that can fail runs in a guard (PngShared.h).
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/internal/ChunkPipeline.h"
#include "codecs/internal/Codecs.h"
#include "codecs/png/PngChunks.h"
#include "codecs/png/PngShared.h"

namespace fr::codecs {
namespace {

// The header fields are set here too: png_set_iCCP checks the profile and
// may raise an error.
struct PngHeader {
  png_uint_32 width, height;
  int depth, colour;
  bool phys;
  png_uint_32 xPer, yPer;
  int unit;
  png_const_bytep icc;
  png_uint_32 iccBytes;
  // Chunks kept from the input (Metadata.h): texts made outside the guard.
  png_textp texts;
  int textCount;
  png_bytep exif;
  png_uint_32 exifBytes;
  png_fixed_point gamma;              // 0: none
  const png_uint_32* chromaticities;  // 8 values, or null
  int srgbIntent;                     // -1: none
  png_timep time;                     // or null
  png_color_16p background;           // or null
};

bool guardWriteInfo(png_structp png, png_infop info, const PngHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, h->width, h->height, h->depth, h->colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (h->phys) png_set_pHYs(png, info, h->xPer, h->yPer, h->unit);
  // A profile that libpng finds unfit is left out with a warning.
  if (h->iccBytes > 0)
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, h->icc, h->iccBytes);
  if (h->textCount > 0) png_set_text(png, info, h->texts, h->textCount);
  if (h->exifBytes > 0) png_set_eXIf_1(png, info, h->exifBytes, h->exif);
  if (h->gamma > 0) png_set_gAMA_fixed(png, info, h->gamma);
  if (h->chromaticities != nullptr) {
    const png_uint_32* c = h->chromaticities;
    png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  }
  if (h->srgbIntent >= 0) png_set_sRGB(png, info, h->srgbIntent);
  if (h->time != nullptr) png_set_tIME(png, info, h->time);
  if (h->background != nullptr) png_set_bKGD(png, info, h->background);
  png_write_info(png, info);
  return true;
}

bool guardWriteChunk(png_structp png, png_const_bytep name, png_const_bytep data,
                     std::size_t bytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_chunk(png, name, data, bytes);
  return true;
}

// Texts and eXIf for after the image data. libpng writes those itself only
// from png_write_end, which refuses image data that it did not compress
// (these pages' is compressed by PngChunks). So libpng encodes them, as it
// encodes the ones before the data, into memory from png_write_info of a
// stand-in header, and the writer copies the chunks from there.
struct TrailerChunks {
  png_textp texts;
  int textCount;
  png_bytep exif;
  png_uint_32 exifBytes;
  png_timep time;  // or null
};

void keepBytes(png_structp png, png_bytep data, std::size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  bool kept = true;
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    kept = false;
  }
  if (!kept) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

bool guardEncodeTrailer(png_structp png, png_infop info, const TrailerChunks* t,
                        std::vector<unsigned char>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, keepBytes, flushNothing);
  png_set_IHDR(png, info, 1, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (t->textCount > 0) png_set_text(png, info, t->texts, t->textCount);
  if (t->exifBytes > 0) png_set_eXIf_1(png, info, t->exifBytes, t->exif);
  if (t->time != nullptr) png_set_tIME(png, info, t->time);
  png_write_info(png, info);
  return true;
}

// The file that libpng makes of the stand-in header with `t`, in *out;
// false and a reason when it cannot.
bool encodeTrailer(const TrailerChunks& t, std::vector<unsigned char>* out, std::string* error) {
  PngMessage message;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, PngOnError, PngIgnoreWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = info != nullptr;
  if (ok) {
    png_set_benign_errors(png, 1);  // as for the chunks before the data
    ok = guardEncodeTrailer(png, info, &t, out);
    if (!ok) {
      *error = std::string("PNG encoding failed: ") +
               (message.text[0] != '\0' ? message.text : "the chunks after the image data");
    }
  } else {
    *error = "out of memory";
  }
  if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  return ok;
}

// The png_text records for a page's texts, then `more`, the XMP packet
// and, unless it is null, `software` naming this tool: as "Software" where
// the input names none of its own, else as kPngProcessingSoftwareKeyword
// (readers drop the texts that name this tool). They point into `meta`,
// `more` and `software`, which must outlive them.
std::vector<png_text> textsFor(const Metadata& meta, const std::vector<PngText>& more,
                               const std::string* software) {
  std::vector<png_text> out;
  auto add = [&out](const std::string& key, const std::string& text, int compression,
                    const std::string& lang, const std::string& langKey) {
    png_text t{};
    t.compression = compression;
    t.key = const_cast<png_charp>(key.c_str());
    t.text = const_cast<png_charp>(text.c_str());
    t.lang = const_cast<png_charp>(lang.c_str());
    t.lang_key = const_cast<png_charp>(langKey.c_str());
    out.push_back(t);
  };
  static const std::string none;
  static const std::string xmpKey = kPngXmpKeyword;
  static const std::string softwareKey = "Software";
  static const std::string processingKey = kPngProcessingSoftwareKeyword;
  std::string input = InputSoftware(meta);
  for (const PngText& t : more) {
    if (input.empty() && t.keyword == softwareKey) input = t.text;
  }
  for (const std::vector<PngText>* list : {&meta.texts, &more}) {
    for (const PngText& t : *list) {
      add(t.keyword, t.text, t.compression, t.language, t.translatedKeyword);
    }
  }
  if (!meta.xmp.empty()) add(xmpKey, meta.xmp, PNG_ITXT_COMPRESSION_NONE, none, none);
  if (software != nullptr) {
    add(input.empty() ? softwareKey : processingKey, *software, PNG_TEXT_COMPRESSION_NONE, none,
        none);
  }
  return out;
}

// A bKGD given at `bits` per sample as one at `depth` in the colour type
// `colour`; false when the page cannot hold it (a colour on a gray page, or
// a palette page, whose bKGD is an index into its palette).
bool backgroundFor(const Metadata& meta, int colour, int depth, png_color_16* out) {
  const std::vector<std::uint16_t>& b = meta.background;
  if ((b.size() != 1 && b.size() != 3) || meta.backgroundBits < 1 || meta.backgroundBits > 16 ||
      (colour & PNG_COLOR_MASK_PALETTE) != 0) {
    return false;
  }
  const std::uint32_t from = (1u << meta.backgroundBits) - 1;
  const std::uint32_t to = (1u << depth) - 1;
  auto scale = [from, to](std::uint16_t v) {
    return static_cast<png_uint_16>((std::min<std::uint32_t>(v, from) * to + from / 2) / from);
  };
  *out = png_color_16{};
  if ((colour & PNG_COLOR_MASK_COLOR) != 0) {
    const std::size_t g = b.size() == 3 ? 1 : 0;
    out->red = scale(b[0]);
    out->green = scale(b[g]);
    out->blue = scale(b[2 * g]);
    return true;
  }
  if (b.size() == 3 && (b[0] != b[1] || b[1] != b[2])) return false;
  out->gray = scale(b[0]);
  return true;
}

// The page's rows go out in chunks compressed on the writer's tasks
// (PngChunks.h); libpng writes the header chunks, and each IDAT and the
// IEND chunk as we hand them over.
class PngWriter final : public ImageWriter {
 public:
  PngWriter(std::FILE* file, const WriteOptions& options)
      : file_(file), level_(options.pngLevel), options_(options) {}
  ~PngWriter() override {
    pipeline_.reset();  // its tasks read rows_
    if (png_ != nullptr) png_destroy_write_struct(&png_, &info_);
  }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  bool MultiPage() const override { return false; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override;
  bool FinishPage(std::string* error) override;
  void SetPageTrailer(const Metadata& trailer) override { trailer_ = trailer; }
  bool Finish(std::string* error) override;

 private:
  std::string reason() const {
    if (std::ferror(file_)) return WriteFailure();
    return std::string("PNG encoding failed: ") +
           (message_.text[0] != '\0' ? message_.text : "no page was written");
  }
  void setLayout(const PageInfo& info, PngHeader* header);
  static void setPhys(const Resolution& r, PngHeader* header);
  void startRows(const PageInfo& info);
  bool submitFilling(std::string* error);
  bool take(std::string* error);
  bool writeIdat(std::size_t bytes, std::string* error);
  bool writeTrailer(std::string* error);

  std::FILE* file_;
  const int level_;
  const WriteOptions options_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  PngMessage message_;
  PageInfo page_;
  bool invert_ = false;
  bool alpha_ = false;  // rows carry an opaque alpha sample again
  bool swap_ = false;   // 16-bit samples go out most significant byte first
  PngRows rows_;
  std::unique_ptr<ChunkPipeline> pipeline_;
  std::unique_ptr<PngChunk> filling_;  // the chunk that takes the next rows
  std::uint32_t row_ = 0;
  unsigned long adler_ = 1;          // of the filtered bytes taken so far
  std::vector<unsigned char> idat_;  // zlib stream bytes not yet written
  Metadata trailer_;                 // chunks for after the image data
  bool pageDone_ = false;
};

// IDAT chunks of a fixed size, so the file does not depend on how the
// stream was cut into chunks of rows.
constexpr std::size_t kIdatBytes = 256 * 1024;
constexpr png_byte kIdat[5] = {'I', 'D', 'A', 'T', '\0'};
constexpr png_byte kIend[5] = {'I', 'E', 'N', 'D', '\0'};

bool PngWriter::StartPage(const PageInfo& info, std::string* note, std::string* error) {
  note->clear();
  if (png_ != nullptr) {
    *error = "PNG files hold one page";
    return false;
  }
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message_, PngOnError, PngIgnoreWarning);
  if (png_ == nullptr || (info_ = png_create_info_struct(png_)) == nullptr) {
    *error = "out of memory";
    return false;
  }
  page_ = info;
  png_init_io(png_, file_);
  png_set_benign_errors(png_, 1);
  PngHeader header{};
  setLayout(info, &header);
  setPhys(info.resolution, &header);
  if (info.mode != PixelMode::kBilevel && !info.iccProfile.empty()) {
    header.icc = info.iccProfile.data();
    header.iccBytes = static_cast<png_uint_32>(info.iccProfile.size());
  }
  const Metadata& meta = info.metadata;
  const std::string software = SoftwareName();
  // Texts that other formats keep in their own fields (TIFF tags, JPEG
  // comments) become the keywords that PNG readers know.
  const std::vector<PngText> mapped = PngTextsFromOthers(meta);
  std::vector<png_text> texts = textsFor(meta, mapped, &software);
  std::vector<unsigned char> exif = meta.exif;
  header.texts = texts.data();
  header.textCount = static_cast<int>(texts.size());
  header.exif = exif.empty() ? nullptr : exif.data();
  header.exifBytes = static_cast<png_uint_32>(exif.size());
  header.gamma = static_cast<png_fixed_point>(meta.gamma);
  // A TIFF's white point and primaries are the cHRM of a PNG.
  const std::vector<std::uint32_t> chromaticities =
      meta.chromaticities.size() == 8 ? meta.chromaticities : PngChromaticitiesFromOthers(meta);
  header.chromaticities = chromaticities.size() == 8 ? chromaticities.data() : nullptr;
  header.srgbIntent = meta.srgbIntent;
  png_time time{};
  if (meta.pngTime.size() == 6) {
    const std::vector<std::uint16_t>& t = meta.pngTime;
    time = {t[0],
            static_cast<png_byte>(t[1]),
            static_cast<png_byte>(t[2]),
            static_cast<png_byte>(t[3]),
            static_cast<png_byte>(t[4]),
            static_cast<png_byte>(t[5])};
    header.time = &time;
  }
  png_color_16 background{};
  if (backgroundFor(meta, header.colour, header.depth, &background)) {
    header.background = &background;
  }
  if (!guardWriteInfo(png_, info_, &header)) {
    *error = reason();
    return false;
  }
  startRows(info);
  return true;
}

// The IHDR of a page of `info`, and how its lines become PNG rows.
void PngWriter::setLayout(const PageInfo& info, PngHeader* header) {
  // PNG gray has 0 for black in every depth.
  invert_ = (info.mode == PixelMode::kGray || info.mode == PixelMode::kBilevel) && info.minIsWhite;
  // PNG stores 16-bit samples most significant byte first.
  swap_ = info.mode == PixelMode::kRgb16 && !BigEndianMachine();
  header->width = info.width;
  header->height = info.height;
  const bool rgb = info.mode == PixelMode::kRgb || info.mode == PixelMode::kRgb16;
  header->colour = rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  // An opaque alpha channel set aside by the reader comes back (8-bit pages).
  alpha_ = info.opaqueAlpha && (info.mode == PixelMode::kRgb || info.mode == PixelMode::kGray);
  if (alpha_) header->colour |= PNG_COLOR_MASK_ALPHA;
  header->depth = info.mode == PixelMode::kBilevel ? 1 : info.mode == PixelMode::kRgb16 ? 16 : 8;
}

// The pHYs of a resolution: per metre with a unit, else an aspect ratio.
void PngWriter::setPhys(const Resolution& r, PngHeader* header) {
  if (r.x <= 0.0) return;
  const double y = r.y > 0.0 ? r.y : r.x;
  const double scale = r.unit == ResolutionUnit::kInch         ? 1.0 / 0.0254
                       : r.unit == ResolutionUnit::kCentimeter ? 100.0
                                                               : 1.0;
  header->phys = true;
  header->xPer = static_cast<png_uint_32>(std::lround(r.x * scale));
  header->yPer = static_cast<png_uint_32>(std::lround(y * scale));
  header->unit = r.unit == ResolutionUnit::kNone ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER;
}

// The chunks of rows and the zlib stream's header, for the page's first row.
void PngWriter::startRows(const PageInfo& info) {
  rows_.pixelBytes = static_cast<unsigned>(LineBytes(info.mode, 1)) + (alpha_ ? 1 : 0);
  rows_.rowBytes =
      alpha_ ? std::size_t{info.width} * rows_.pixelBytes : LineBytes(info.mode, info.width);
  rows_.filtered = info.mode != PixelMode::kBilevel;
  rows_.level = level_ >= 0 && level_ <= 9 ? level_ : 6;
  rows_.height = info.height;
  pipeline_ = std::make_unique<ChunkPipeline>(options_.tasks, options_.chunksInFlight);
  filling_ = std::make_unique<PngChunk>(rows_, 0);
  idat_.resize(2);
  rows_.Header(idat_.data());
}

bool PngWriter::WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) {
  if (filling_ == nullptr || count > page_.height - row_) {
    *error = "more lines than the page holds";
    return false;
  }
  const std::size_t bytes = LineBytes(page_.mode, page_.width);
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    unsigned char* row = filling_->Row(row_);
    if (alpha_) {
      const std::size_t colour = rows_.pixelBytes - 1;
      const unsigned char* in = lines + i * bytes;
      for (std::uint32_t x = 0; x < page_.width; ++x) {
        std::memcpy(row + x * rows_.pixelBytes, in + x * colour, colour);
        row[x * rows_.pixelBytes + colour] = 255;
      }
    } else {
      std::memcpy(row, lines + i * bytes, bytes);
    }
    if (invert_) InvertSamples(page_.mode, row, page_.width);
    if (swap_) SwapSampleBytes(row, bytes / 2);
    if (row_ + 1 == filling_->End() && !submitFilling(error)) return false;
  }
  return true;
}

// Queues the full chunk, after starting the next one with the rows before
// it that it filters again for its dictionary.
bool PngWriter::submitFilling(std::string* error) {
  std::unique_ptr<PngChunk> next;
  if (filling_->End() < page_.height) {
    next = std::make_unique<PngChunk>(rows_, filling_->End());
    for (std::uint32_t y = next->First(); y < next->Start(); ++y) {
      std::memcpy(next->Row(y), filling_->Row(y), rows_.rowBytes);
    }
  }
  while (pipeline_->Full()) {
    if (!take(error)) return false;
  }
  pipeline_->Submit(std::move(filling_));
  filling_ = std::move(next);
  return true;
}

// Appends the oldest chunk's stream to the file, in whole IDAT chunks.
bool PngWriter::take(std::string* error) {
  std::unique_ptr<ChunkPipeline::Chunk> taken = pipeline_->TakeOldest();
  const auto& chunk = static_cast<const PngChunk&>(*taken);
  if (chunk.failed) {
    *error = "PNG encoding failed: " + chunk.error;
    return false;
  }
  adler_ = adler32_combine64(adler_, chunk.Adler(), static_cast<z_off64_t>(chunk.FilteredBytes()));
  idat_.insert(idat_.end(), chunk.Deflated().begin(), chunk.Deflated().end());
  std::size_t written = 0;
  while (idat_.size() - written >= kIdatBytes) {
    if (!guardWriteChunk(png_, kIdat, idat_.data() + written, kIdatBytes)) {
      *error = reason();
      return false;
    }
    written += kIdatBytes;
  }
  idat_.erase(idat_.begin(), idat_.begin() + static_cast<std::ptrdiff_t>(written));
  return true;
}

bool PngWriter::FinishPage(std::string* error) {
  if (pipeline_ == nullptr || row_ != page_.height) {
    *error = "the page has " + std::to_string(row_) + " of its " + std::to_string(page_.height) +
             " lines";
    return false;
  }
  while (!pipeline_->Empty()) {
    if (!take(error)) return false;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    idat_.push_back(static_cast<unsigned char>(adler_ >> shift));
  }
  if (!guardWriteChunk(png_, kIdat, idat_.data(), idat_.size())) {
    *error = reason();
    return false;
  }
  idat_.clear();
  if (!writeTrailer(error)) return false;
  pageDone_ = true;
  return true;
}

// The texts, XMP and eXIf that the input had after its image data, there
// again; an eXIf only when none went ahead of the data (PNG holds one).
bool PngWriter::writeTrailer(std::string* error) {
  if (!page_.metadata.exif.empty()) trailer_.exif.clear();
  std::vector<png_text> texts = textsFor(trailer_, {}, nullptr);
  if (texts.empty() && trailer_.exif.empty() && trailer_.pngTime.empty()) return true;
  TrailerChunks t{};
  t.texts = texts.data();
  t.textCount = static_cast<int>(texts.size());
  t.exif = trailer_.exif.empty() ? nullptr : trailer_.exif.data();
  t.exifBytes = static_cast<png_uint_32>(trailer_.exif.size());
  png_time time{};
  if (trailer_.pngTime.size() == 6 && page_.metadata.pngTime.empty()) {
    const std::vector<std::uint16_t>& v = trailer_.pngTime;
    time = {v[0],
            static_cast<png_byte>(v[1]),
            static_cast<png_byte>(v[2]),
            static_cast<png_byte>(v[3]),
            static_cast<png_byte>(v[4]),
            static_cast<png_byte>(v[5])};
    t.time = &time;
  }
  std::vector<unsigned char> chunks;
  if (!encodeTrailer(t, &chunks, error)) return false;
  // After the signature, each chunk: length, type, data, CRC. All but the
  // stand-in's IHDR are copied; libpng computes the CRC again.
  for (std::size_t at = 8; at + 12 <= chunks.size();) {
    const unsigned char* c = chunks.data() + at;
    const std::size_t length = std::size_t{c[0]} << 24 | std::size_t{c[1]} << 16 |
                               std::size_t{c[2]} << 8 | std::size_t{c[3]};
    if (length > chunks.size() - at - 12) break;
    const png_byte name[5] = {c[4], c[5], c[6], c[7], '\0'};
    const bool header = std::memcmp(name, "IHDR", 4) == 0;
    if (!header && !guardWriteChunk(png_, name, c + 8, length)) {
      *error = reason();
      return false;
    }
    at += 12 + length;
  }
  return true;
}

bool PngWriter::Finish(std::string* error) {
  if (png_ == nullptr || !pageDone_ || !guardWriteChunk(png_, kIend, nullptr, 0)) {
    *error = reason();
    return false;
  }
  return true;
}

}  // namespace

std::uint64_t PngChunkBytes(const PageInfo& info) {
  PngRows rows;
  rows.rowBytes = LineBytes(info.mode, info.width);
  if (info.opaqueAlpha && info.mode != PixelMode::kBilevel) rows.rowBytes += info.width;
  rows.height = info.height;
  return rows.ChunkCost();
}

std::unique_ptr<ImageWriter> NewPngWriter(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<PngWriter>(file, options);
}

}  // namespace fr::codecs
