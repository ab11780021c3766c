// Jp2Writer.cpp: JPEG 2000 pages written through OpenJPEG.
//
// A page from a JPEG 2000 input is coded as the input was (Metadata's
// Jp2Coding: the wavelet, reversible 5/3 or irreversible 9/7, the tiles,
// the resolution levels, the code-blocks, the progression order, the
// number of quality layers and, for a lossy page, the input's compression
// ratio), so a lossless master stays lossless; a page from another format
// is coded losslessly (5/3, six levels, 64 x 64 code-blocks, LRCP, one
// layer; one tile, or tiles of 1024 x 1024 once a side passes 2048
// pixels). A JP2 file or a raw codestream as the input was; JP2 for other
// inputs. Tiled pages are coded a row of tiles at a time as the lines come;
// a page of one tile is held whole.
//
// The encoding goes to a temporary spool: OpenJPEG seeks back in what it
// wrote, the resolution and XMP boxes that it does not write are added on
// the way to the file, and a JPEG 2000 input in which no pixel changed is
// sent instead, byte for byte.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/internal/Codecs.h"
#include "codecs/jp2/Jp2Shared.h"

namespace fr::codecs {
namespace {

// The coding of a page that came from another format: lossless, in tiles
// of 1024 x 1024 once a side passes 2048 pixels, so that a large page is
// coded a row of tiles at a time instead of held whole.
Metadata::Jp2Coding defaultCoding(std::uint32_t width, std::uint32_t height) {
  Metadata::Jp2Coding coding;
  coding.present = true;
  if (width > 2048 || height > 2048) coding.tileWidth = coding.tileHeight = 1024;
  return coding;
}

class Jp2Writer final : public ImageWriter {
 public:
  Jp2Writer(std::FILE* file, const WriteOptions& options) : file_(file), options_(options) {}
  ~Jp2Writer() override { release(); }
  Jp2Writer(const Jp2Writer&) = delete;
  Jp2Writer& operator=(const Jp2Writer&) = delete;

  bool MultiPage() const override { return false; }
  bool StartPage(const PageInfo& info, std::string* note, std::string* error) override;
  bool WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) override;
  bool FinishPage(std::string* error) override;
  void SourceUnchanged() override { unchanged_ = true; }
  bool Finish(std::string* error) override;
  bool CopiedSource() const override { return copied_; }

 private:
  opj_cparameters_t parameters(bool atInputRatio) const;
  bool makeImage(std::string* error);
  void dropImage() {
    if (image_ == nullptr) return;
    opj_image_destroy(image_);
    image_ = nullptr;
  }
  bool startEncoder(bool atInputRatio, std::string* error);
  bool encodeWhole(bool atInputRatio, std::string* error);
  bool writeTileRow(std::string* error);
  std::string reason(const char* what) const { return Jp2Reason(what, message_); }
  void release() {
    dropImage();
    if (stream_ != nullptr) opj_stream_destroy(stream_);
    stream_ = nullptr;
    if (codec_ != nullptr) opj_destroy_codec(codec_);
    codec_ = nullptr;
    if (spool_ != nullptr) std::fclose(spool_);
    spool_ = nullptr;
  }

  std::FILE* file_;
  WriteOptions options_;
  std::FILE* spool_ = nullptr;
  opj_codec_t* codec_ = nullptr;
  opj_stream_t* stream_ = nullptr;
  opj_image_t* image_ = nullptr;
  Jp2Message message_;
  Metadata::Jp2Coding coding_;
  Resolution resolution_;
  std::string xmp_;
  std::vector<unsigned char> icc_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  unsigned comps_ = 0;
  unsigned sampleBytes_ = 1;
  bool bilevel_ = false;  // 1-bit lines widened to gray 0 and 255
  bool minIsWhite_ = false;
  bool tiled_ = false;
  std::uint32_t row_ = 0;
  std::vector<unsigned char> band_;   // tiled: the lines of the current row of tiles
  std::vector<unsigned char> tile_;   // one tile's planes
  std::vector<unsigned char> whole_;  // one tile over the page: its lines
  bool started_ = false;
  bool pageDone_ = false;
  bool unchanged_ = false;
  bool copied_ = false;
};

// The encoder's parameters. `atInputRatio`: every layer at the input's
// compression ratio and above, for a reversible input that was cut short
// (coded at a rate, not losslessly).
opj_cparameters_t Jp2Writer::parameters(bool atInputRatio) const {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_mct = comps_ == 3 && coding_.colourTransform ? 1 : 0;
  p.irreversible = coding_.reversible ? 0 : 1;
  p.prog_order = static_cast<OPJ_PROG_ORDER>(std::clamp(coding_.progression, 0, 4));
  const int blockW = std::clamp(coding_.codeBlockWidth, 4, 1024);
  const int blockH = std::clamp(coding_.codeBlockHeight, 4, 4096 / blockW);
  p.cblockw_init = blockW;
  p.cblockh_init = blockH;
  std::uint32_t tileW = width_, tileH = height_;
  if (tiled_) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = static_cast<int>(coding_.tileWidth);
    p.cp_tdy = static_cast<int>(coding_.tileHeight);
    tileW = std::min(tileW, coding_.tileWidth);
    tileH = std::min(tileH, coding_.tileHeight);
  }
  // Each level halves the tile: OpenJPEG refuses more levels than its
  // smaller side holds (the last tile may be smaller still; it copes).
  int resolutions = std::clamp(coding_.resolutions, 1, 32);
  while (resolutions > 1 && (std::min(tileW, tileH) >> (resolutions - 1)) == 0) --resolutions;
  p.numresolution = resolutions;
  const int layers = std::clamp(coding_.layers, 1, 100);
  p.tcp_numlayers = layers;
  p.cp_disto_alloc = 1;
  // Each quality layer halves the ratio of the one after it; the last is
  // the input's ratio on a lossy page and lossless (0) otherwise.
  const bool lossy = (!coding_.reversible || atInputRatio) && coding_.ratio > 1.0;
  const double base = lossy ? coding_.ratio : 1.0;
  for (int l = 0; l < layers; ++l) {
    p.tcp_rates[l] = l == layers - 1 ? static_cast<float>(lossy ? coding_.ratio : 0.0)
                                     : static_cast<float>(base * std::ldexp(1.0, layers - 1 - l));
  }
  return p;
}

bool Jp2Writer::makeImage(std::string* error) {
  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof parts);
  for (unsigned c = 0; c < comps_; ++c) {
    parts[c].dx = parts[c].dy = 1;
    parts[c].w = width_;
    parts[c].h = height_;
    parts[c].prec = sampleBytes_ * 8;
    parts[c].sgnd = 0;
  }
  const OPJ_COLOR_SPACE space = comps_ == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
  image_ =
      tiled_ ? opj_image_tile_create(comps_, parts, space) : opj_image_create(comps_, parts, space);
  if (image_ == nullptr) {
    *error = "out of memory for the JPEG 2000 page";
    return false;
  }
  image_->x0 = image_->y0 = 0;
  image_->x1 = width_;
  image_->y1 = height_;
  return true;
}

// A new encoder over an empty spool.
bool Jp2Writer::startEncoder(bool atInputRatio, std::string* error) {
  if (stream_ != nullptr) opj_stream_destroy(stream_);
  stream_ = nullptr;
  if (codec_ != nullptr) opj_destroy_codec(codec_);
  codec_ = opj_create_compress(coding_.codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (spool_ == nullptr) {
    spool_ = std::tmpfile();
  } else if (ftruncate(fileno(spool_), 0) != 0) {
    *error = "cannot empty a temporary file: " + WriteFailure();
    return false;
  }
  if (spool_ != nullptr) std::rewind(spool_);
  if (codec_ == nullptr || spool_ == nullptr) {
    *error = spool_ == nullptr ? "cannot make a temporary file: " + WriteFailure()
                               : "cannot start the JPEG 2000 encoder";
    return false;
  }
  stream_ = NewWriteStream(spool_);
  if (stream_ == nullptr) {
    *error = "cannot start the JPEG 2000 encoder";
    return false;
  }
  SetJp2Handlers(codec_, &message_);
  opj_cparameters_t p = parameters(atInputRatio);
  // OpenJPEG codes on threads of its own, as many as the caller's tasks
  // have workers; the codestream is the same for every count.
  const unsigned threads = options_.tasks != nullptr ? options_.tasks->Workers() : 1;
  if (!opj_setup_encoder(codec_, &p, image_) ||
      (threads > 1 && !opj_codec_set_threads(codec_, static_cast<int>(threads)))) {
    *error = reason("cannot set up the JPEG 2000 encoder");
    return false;
  }
  if (!opj_start_compress(codec_, image_, stream_)) {
    *error = reason("cannot start the JPEG 2000 encoder");
    return false;
  }
  return true;
}

bool Jp2Writer::StartPage(const PageInfo& info, std::string* note, std::string* error) {
  note->clear();
  if (started_) {
    *error = "JPEG 2000 holds one page";
    return false;
  }
  started_ = true;
  width_ = info.width;
  height_ = info.height;
  comps_ = info.mode == PixelMode::kRgb || info.mode == PixelMode::kRgb16 ? 3 : 1;
  sampleBytes_ = info.mode == PixelMode::kRgb16 ? 2 : 1;
  bilevel_ = info.mode == PixelMode::kBilevel;
  minIsWhite_ = info.minIsWhite && info.mode != PixelMode::kRgb && info.mode != PixelMode::kRgb16;
  if (bilevel_) *note = "bilevel page written as gray 0 and 255";
  coding_ = info.metadata.jp2.present ? info.metadata.jp2 : defaultCoding(width_, height_);
  tiled_ = coding_.tileWidth != 0 && coding_.tileHeight != 0;
  resolution_ = info.resolution;
  xmp_ = info.metadata.xmp;
  if (tiled_) {
    band_.assign(std::size_t{width_} * comps_ * sampleBytes_ * coding_.tileHeight, 0);
    tile_.resize(std::size_t{coding_.tileWidth} * coding_.tileHeight * comps_ * sampleBytes_);
  }
  icc_ = info.iccProfile;
  if (!tiled_) {
    whole_.resize(std::size_t{width_} * height_ * comps_ * sampleBytes_);
    return true;
  }
  return makeImage(error) && startEncoder(false, error);
}

// Codes the band's row of tiles, left to right.
bool Jp2Writer::writeTileRow(std::string* error) {
  const std::uint32_t tileRow = (row_ - 1) / coding_.tileHeight;
  const std::uint32_t top = tileRow * coding_.tileHeight;
  const std::uint32_t lines = row_ - top;
  const std::uint32_t across = (width_ + coding_.tileWidth - 1) / coding_.tileWidth;
  const std::size_t lineBytes = std::size_t{width_} * comps_ * sampleBytes_;
  for (std::uint32_t t = 0; t < across; ++t) {
    const std::uint32_t x0 = t * coding_.tileWidth;
    const std::uint32_t w = std::min(coding_.tileWidth, width_ - x0);
    const std::size_t plane = std::size_t{w} * lines * sampleBytes_;
    for (unsigned c = 0; c < comps_; ++c) {
      for (std::uint32_t y = 0; y < lines; ++y) {
        const unsigned char* in = band_.data() + y * lineBytes;
        unsigned char* out = tile_.data() + c * plane + std::size_t{y} * w * sampleBytes_;
        for (std::uint32_t x = 0; x < w; ++x) {
          std::memcpy(out + std::size_t{x} * sampleBytes_,
                      in + (std::size_t{x0 + x} * comps_ + c) * sampleBytes_, sampleBytes_);
        }
      }
    }
    if (!opj_write_tile(codec_, tileRow * across + t, tile_.data(),
                        static_cast<OPJ_UINT32>(plane * comps_), stream_)) {
      *error = std::ferror(spool_) ? WriteFailure() : reason("JPEG 2000 encoding failed");
      return false;
    }
  }
  return true;
}

bool Jp2Writer::WriteLines(const unsigned char* lines, std::uint32_t count, std::string* error) {
  const std::size_t inBytes =
      bilevel_ ? (width_ + 7u) / 8u : std::size_t{width_} * comps_ * sampleBytes_;
  std::vector<unsigned char> widened;
  if (bilevel_ || minIsWhite_) widened.resize(std::size_t{width_} * comps_ * sampleBytes_);
  for (std::uint32_t i = 0; i < count; ++i, lines += inBytes) {
    const unsigned char* line = lines;
    if (bilevel_) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        const bool set = (lines[x / 8] >> (7 - x % 8)) & 1u;
        widened[x] = set != minIsWhite_ ? 255 : 0;
      }
      line = widened.data();
    } else if (minIsWhite_) {
      for (std::uint32_t x = 0; x < width_; ++x)
        widened[x] = static_cast<unsigned char>(255 - lines[x]);
      line = widened.data();
    }
    if (tiled_) {
      const std::uint32_t y = row_ % coding_.tileHeight;
      std::memcpy(band_.data() + y * std::size_t{width_} * comps_ * sampleBytes_, line,
                  std::size_t{width_} * comps_ * sampleBytes_);
      ++row_;
      if (row_ % coding_.tileHeight == 0 || row_ == height_) {
        if (!writeTileRow(error)) return false;
      }
      continue;
    }
    std::memcpy(whole_.data() + std::size_t{row_} * width_ * comps_ * sampleBytes_, line,
                std::size_t{width_} * comps_ * sampleBytes_);
    ++row_;
  }
  return true;
}

// Codes the page held whole.
// OpenJPEG transforms the image's samples in place, so each pass fills a
// new image from the lines held.
bool Jp2Writer::encodeWhole(bool atInputRatio, std::string* error) {
  dropImage();
  if (!makeImage(error)) return false;
  const std::size_t pixels = std::size_t{width_} * height_;
  for (unsigned c = 0; c < comps_; ++c) {
    OPJ_INT32* out = image_->comps[c].data;
    if (sampleBytes_ == 2) {
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint16_t v;
        std::memcpy(&v, whole_.data() + (i * comps_ + c) * 2, 2);
        out[i] = v;
      }
    } else {
      for (std::size_t i = 0; i < pixels; ++i) out[i] = whole_[i * comps_ + c];
    }
  }
  if (!startEncoder(atInputRatio, error)) return false;
  if (!opj_encode(codec_, stream_) || !opj_end_compress(codec_, stream_)) {
    *error = std::ferror(spool_) ? WriteFailure() : reason("JPEG 2000 encoding failed");
    return false;
  }
  return true;
}

bool Jp2Writer::FinishPage(std::string* error) {
  if (row_ != height_) {
    *error = "the page ended before its last line";
    return false;
  }
  if (tiled_) {
    if (!opj_end_compress(codec_, stream_)) {
      *error = std::ferror(spool_) ? WriteFailure() : reason("JPEG 2000 encoding failed");
      return false;
    }
  } else {
    if (!encodeWhole(false, error)) return false;
    // A reversible input that is much smaller than its lossless coding
    // was coded at a rate: the page is coded again at that rate.
    const double raw = static_cast<double>(width_) * height_ * comps_ * sampleBytes_;
    opj_stream_destroy(stream_);  // flushes what it holds into the spool
    stream_ = nullptr;
    const off_t coded =
        (std::fflush(spool_) == 0 && fseeko(spool_, 0, SEEK_END) == 0) ? ftello(spool_) : -1;
    if (coding_.reversible && coding_.ratio > 1.0 && coded > 0 &&
        static_cast<double>(coded) > 1.02 * raw / coding_.ratio) {
      if (!encodeWhole(true, error)) return false;
    }
  }
  if (stream_ != nullptr) opj_stream_destroy(stream_);  // flushes what it holds
  stream_ = nullptr;
  pageDone_ = true;
  return true;
}

bool Jp2Writer::Finish(std::string* error) {
  if (!pageDone_) {
    *error = "no page was written";
    return false;
  }
  if (std::fflush(spool_) != 0) {
    *error = WriteFailure();
    return false;
  }
  const CopySource& source = options_.source;
  if (unchanged_ && source.format == FileFormat::kJp2 && source.Given()) {
    std::FILE* in = source.stream;
    if (in == nullptr) in = std::fopen(source.path.c_str(), "rb");
    if (in != nullptr) {
      std::rewind(in);
      const bool ok = CopyRest(in, file_, error);
      if (source.stream == nullptr) std::fclose(in);
      copied_ = ok;
      return ok;
    }
  }
  std::rewind(spool_);
  if (coding_.codestream) return CopyRest(spool_, file_, error);
  return CopyWithBoxes(spool_, file_, resolution_, icc_, xmp_, error);
}

}  // namespace

std::unique_ptr<ImageWriter> NewJp2Writer(std::FILE* file, const WriteOptions& options) {
  return std::make_unique<Jp2Writer>(file, options);
}

}  // namespace fr::codecs
