// Jp2Reader.cpp: JPEG 2000 pages (JP2 files and raw J2K codestreams) read
// through OpenJPEG, and their header probe.
//
// A tiled codestream is decoded one row of tiles at a time, so a large
// master holds a band of tile height, not the page; a page of one tile (or
// whose tiles do not come in rows, top to bottom) is decoded whole, within
// the limit for pages decoded whole. 8-bit RGB and gray, and 16-bit RGB for
// a reader that accepts it; other pages are refused with a reason.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/Limits.h"
#include "codecs/internal/Codecs.h"
#include "codecs/jp2/Jp2Shared.h"

namespace fr::codecs {
namespace {

// Everything that one run of the decoder owns. Starting the decoder again means making a new
// Header. It cannot be copied: a copy would release the OpenJPEG objects twice, and the handlers
// are given the address of `message`.
struct Header {
  bool codestream = false;
  Jp2Boxes boxes;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  Jp2Message message;

  Header() = default;
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;
  // Members still null are passed over, so a Header that readHeader left half filled can be
  // destroyed as it is.
  ~Header() {
    if (image != nullptr) opj_image_destroy(image);
    if (stream != nullptr) opj_stream_destroy(stream);
    if (codec != nullptr) opj_destroy_codec(codec);
  }
};

// Reads the boxes and the codestream's main header of `file`, from its
// start; the decoder then runs on `threads` threads of its own.
bool readHeader(std::FILE* file, Header* h, std::string* error, unsigned threads = 1) {
  unsigned char magic[12] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  // The bytes were only looked at; both the box walk and the decoder need the file from its start.
  std::rewind(file);
  if (IsJ2kCodestream(magic, got)) {
    // A raw codestream has no boxes, so `boxes` stays empty and the page has no resolution,
    // profile or XMP from them.
    h->codestream = true;
  } else if (!IsJp2File(magic, got)) {
    *error = "not a JPEG 2000 file";
    return false;
  } else if (!ReadJp2Boxes(file, &h->boxes, error)) {
    return false;
  }
  h->codec = opj_create_decompress(h->codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  h->stream = NewReadStream(file);
  if (h->codec == nullptr || h->stream == nullptr) {
    *error = "cannot start the JPEG 2000 decoder";
    return false;
  }
  // Set before the first decoder call, so that a message about a bad header is there for
  // Jp2Reason.
  SetJp2Handlers(h->codec, &h->message);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  // The order matters: set up, then threads, then the header. OpenJPEG does not take a thread
  // count once the header is read. A failed step ends the chain, and a failure of the file itself
  // is reported ahead of the decoder's message.
  if (!opj_setup_decoder(h->codec, &parameters) ||
      (threads > 1 && !opj_codec_set_threads(h->codec, static_cast<int>(threads))) ||
      !opj_read_header(h->stream, h->codec, &h->image) || h->image == nullptr) {
    *error = std::ferror(file) ? ReadFailure(file) : Jp2Reason("corrupt header", h->message);
    return false;
  }
  return true;
}

// "RGB 8-bit", "gray 16-bit", "4 components 8-bit".
std::string storedAs(const opj_image_t& image) {
  // The depth is that of the first component, also for a page that refusal turns down for mixed
  // depths.
  const unsigned n = image.numcomps;
  const std::string kind = n == 3 ? "RGB" : n == 1 ? "gray" : std::to_string(n) + " components";
  return kind + " " + std::to_string(image.comps[0].prec) + "-bit";
}

// Why a page is refused; empty when it is read.
std::string refusal(const Header& h, bool acceptRgb16) {
  const opj_image_t& image = *h.image;
  // Comes before the count of components, since a palette page with a single index component would
  // otherwise pass as gray.
  if (h.boxes.palette) return "palette JPEG 2000 is not supported";
  if (image.numcomps != 1 && image.numcomps != 3) {
    return std::to_string(image.numcomps) +
           " components are not supported (alpha or other channels)";
  }
  if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC) {
    return "YCC JPEG 2000 without the codestream's colour transform is not supported";
  }
  if (image.color_space == OPJ_CLRSPC_CMYK) return "CMYK is not supported";
  for (unsigned c = 0; c < image.numcomps; ++c) {
    const opj_image_comp_t& comp = image.comps[c];
    // One sample per pixel in every component is what interleave and decodeWhole rely on when they
    // step through width x height samples.
    if (comp.dx != 1 || comp.dy != 1) return "subsampled JPEG 2000 components are not supported";
    if (comp.sgnd != 0) return "signed JPEG 2000 samples are not supported";
    if (comp.prec != image.comps[0].prec) return "components of different depths are not supported";
  }
  // The loop has shown that all components share this depth, so the first one speaks for the page.
  // 16 bits pass only with three components and a caller that accepts them; 16-bit gray is
  // refused.
  const unsigned prec = image.comps[0].prec;
  if (prec == 16 && image.numcomps == 3 && acceptRgb16) return "";
  if (prec == 16) return "16 bits per sample are not supported";
  if (prec != 8) return std::to_string(prec) + "-bit JPEG 2000 is not supported";
  return "";
}

// 0 stands for an unknown size; codingOf then leaves the ratio alone.
std::uint64_t fileBytes(std::FILE* file) {
  struct stat st {};
  return fstat(fileno(file), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size)
                                                         : 0;
}

// The coding of the codestream, for a writer to code a changed page alike.
Metadata::Jp2Coding codingOf(const Header& h, std::uint64_t bytes) {
  Metadata::Jp2Coding coding;
  coding.present = true;
  coding.codestream = h.codestream;
  opj_codestream_info_v2_t* info = opj_get_cstr_info(h.codec);
  if (info != nullptr) {
    // The tile size is filled in only when there are at least two tiles. Open takes a tileWidth
    // other than 0 as the sign to decode by rows of tiles, so a page of one tile is decoded whole.
    if (info->tw * info->th > 1) {
      coding.tileWidth = info->tdx;
      coding.tileHeight = info->tdy;
    }
    const opj_tile_info_v2_t& tile = info->m_default_tile_info;
    coding.progression = static_cast<int>(tile.prg);
    coding.layers = static_cast<int>(tile.numlayers);
    coding.colourTransform = tile.mct != 0;
    // The first component's coding is taken for all of them.
    if (tile.tccp_info != nullptr) {
      coding.reversible = tile.tccp_info[0].qmfbid == 1;
      coding.resolutions = static_cast<int>(tile.tccp_info[0].numresolutions);
      // OpenJPEG gives the code block sizes as powers of two: 6 means 64.
      coding.codeBlockWidth = 1 << tile.tccp_info[0].cblkw;
      coding.codeBlockHeight = 1 << tile.tccp_info[0].cblkh;
    }
    opj_destroy_cstr_info(&info);
  }
  const opj_image_t& image = *h.image;
  // Uncompressed size over file size, boxes included. An 8-bit RGB page of 2480 x 3508 is 26099520
  // raw bytes; in a file of 2609952 bytes its ratio is 10. The arithmetic is in double, so a large
  // page does not overflow 32 bits.
  const double raw = static_cast<double>(image.x1 - image.x0) * (image.y1 - image.y0) *
                     image.numcomps * (image.comps[0].prec > 8 ? 2 : 1);
  if (bytes > 0) coding.ratio = raw / static_cast<double>(bytes);
  return coding;
}

// Open reads the header and fixes the sizes that all later steps compute with, so it must succeed
// before ReadLines. ReadLines hands out lines from `band_`, which holds one row of tiles or the
// whole page, and has it refilled when `row_` reaches its end. The reader owns `file_` and closes
// it.
class Jp2Reader final : public SinglePageReader {
 public:
  explicit Jp2Reader(std::FILE* file) : file_(file) {}
  ~Jp2Reader() override { std::fclose(file_); }
  Jp2Reader(const Jp2Reader&) = delete;
  Jp2Reader& operator=(const Jp2Reader&) = delete;

  FileFormat Format() const override { return FileFormat::kJp2; }
  bool Open(bool acceptRgb16, std::string* error);
  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override;
  // OpenJPEG decodes on threads of its own, as many as `tasks` has workers.
  void UseTasks(TaskRunner* tasks, unsigned chunksInFlight) override {
    (void)chunksInFlight;
    // Only noted here. ReadLines applies it before the first line is handed out; a later change
    // does not restart the decoder.
    threads_ = tasks != nullptr ? tasks->Workers() : 1;
  }

 private:
  bool decodeTileRow(std::string* error);
  bool decodeWhole(std::string* error);
  void interleave(const unsigned char* planes, std::uint32_t x0, std::uint32_t width,
                  std::uint32_t height, bool wide);
  bool restartWhole(std::string* error);

  std::FILE* file_;
  std::unique_ptr<Header> h_ = std::make_unique<Header>();
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  unsigned comps_ = 0;
  unsigned sampleBytes_ = 1;  // 1 or 2 per sample, as handed out
  bool tiled_ = false;
  std::uint32_t tilesAcross_ = 0;
  std::uint32_t tileHeight_ = 0;
  std::uint32_t nextTile_ = 0;           // the next tile expected in raster order
  std::vector<unsigned char> band_;      // lines [bandTop_, bandTop_ + bandLines_)
  std::vector<unsigned char> tileData_;  // one tile's planes as OpenJPEG gives them
  std::uint32_t bandTop_ = 0;
  std::uint32_t bandLines_ = 0;
  std::uint32_t row_ = 0;  // the next line to hand out
  unsigned threads_ = 1;   // the decoder's threads, from UseTasks
  bool threaded_ = false;  // the header was read again for them
};

bool Jp2Reader::Open(bool acceptRgb16, std::string* error) {
  if (!readHeader(file_, h_.get(), error)) return false;
  const opj_image_t& image = *h_->image;
  page_.storedAs = storedAs(image);
  const std::string why = refusal(*h_, acceptRgb16);
  if (!why.empty()) {
    *error = why;
    return false;
  }
  // The extent on the reference grid equals the size in samples, because refusal lets only
  // components with a step of 1 through.
  width_ = image.x1 - image.x0;
  height_ = image.y1 - image.y0;
  comps_ = image.numcomps;
  const bool wide = image.comps[0].prec == 16;
  sampleBytes_ = wide ? 2 : 1;
  page_.width = width_;
  page_.height = height_;
  page_.mode = comps_ == 1 ? PixelMode::kGray : wide ? PixelMode::kRgb16 : PixelMode::kRgb;
  page_.resolution = h_->boxes.resolution;
  page_.iccProfile = h_->boxes.icc;
  page_.metadata.xmp = h_->boxes.xmp;
  page_.metadata.jp2 = codingOf(*h_, fileBytes(file_));
  const Metadata::Jp2Coding& coding = page_.metadata.jp2;
  tiled_ = coding.tileWidth != 0;
  const std::uint64_t lineBytes = std::uint64_t{width_} * comps_ * sampleBytes_;
  if (tiled_) {
    // Rounded up, so that a partly filled last tile counts: a width of 5000 with tiles of 1024
    // gives 6023 / 1024 = 5.
    tilesAcross_ = (width_ + coding.tileWidth - 1) / coding.tileWidth;
    tileHeight_ = coding.tileHeight;
    if (!CheckPageSize(width_, height_, comps_ * sampleBytes_, false, error)) return false;
    // The band, one tile's planes, and OpenJPEG's own working copy of the
    // tile (32-bit samples, twice over while it transforms).
    const std::uint64_t tileSamples = std::uint64_t{coding.tileWidth} * tileHeight_ * comps_;
    // With 8-bit RGB, 5000 pixels wide and tiles of 1024 x 1024, the band is 15360000 bytes and
    // the tile 3145728 samples x 9, together 43671552 bytes. The 8 is the two 32-bit copies.
    page_.readerBytes = lineBytes * tileHeight_ + tileSamples * (sampleBytes_ + 8);
    if (page_.readerBytes > kMaxWholePageBytes) {
      *error = "tiles of " + std::to_string(coding.tileWidth) + " x " +
               std::to_string(tileHeight_) + " pixels are too large to decode (limit " +
               std::to_string(kMaxWholePageBytes >> 20) + " MiB for a row of tiles)";
      return false;
    }
  } else {
    // OpenJPEG holds each decoded sample in 32 bits, so the page is checked at 4 bytes per sample
    // whatever its depth.
    if (!CheckPageSize(width_, height_, comps_ * 4, true, error)) return false;
    page_.wholePageCodec = true;
    page_.readerBytes = std::uint64_t{width_} * height_ * comps_ * 4 + lineBytes;
  }
  return true;
}

// Puts one tile into the band, whose lines hold their components side by side. `planes` has the
// tile's components one after another, each width x height samples without padding. With three
// components, sample c = 1 of the tile's pixel x = 2 lands 7 samples after the tile's left edge.
void Jp2Reader::interleave(const unsigned char* planes, std::uint32_t x0, std::uint32_t width,
                           std::uint32_t height, bool wide) {
  const std::size_t plane = std::size_t{width} * height;
  const std::size_t lineBytes = std::size_t{width_} * comps_ * sampleBytes_;
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* out = band_.data() + y * lineBytes + std::size_t{x0} * comps_ * sampleBytes_;
    for (unsigned c = 0; c < comps_; ++c) {
      if (wide) {
        const auto* in =
            reinterpret_cast<const std::uint16_t*>(planes) + c * plane + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
          // Copied as bytes, so `out` needs no alignment and the sample keeps the machine's byte
          // order.
          std::memcpy(out + (std::size_t{x} * comps_ + c) * 2, in + x, 2);
        }
      } else {
        const unsigned char* in = planes + c * plane + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x) out[std::size_t{x} * comps_ + c] = in[x];
      }
    }
  }
}

// Decodes the next row of tiles into the band. Tiles that come out of
// raster order make the page decode whole instead.
bool Jp2Reader::decodeTileRow(std::string* error) {
  // The line after the current band; 0 at first, as both members start at 0.
  const std::uint32_t top = bandTop_ + bandLines_;
  // The last row of tiles may be shorter: a height of 3508 with tiles of 1024 gives three bands of
  // 1024 lines and one of 436.
  const std::uint32_t lines = std::min(tileHeight_, height_ - top);
  band_.resize(std::size_t{width_} * comps_ * sampleBytes_ * lines);
  for (std::uint32_t i = 0; i < tilesAcross_; ++i) {
    OPJ_UINT32 index = 0, dataBytes = 0, components = 0;
    OPJ_INT32 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    OPJ_BOOL more = OPJ_FALSE;
    // A successful call with `more` false means that the codestream ended before this row had all
    // its tiles, which is an error here.
    if (!opj_read_tile_header(h_->codec, h_->stream, &index, &dataBytes, &x0, &y0, &x1, &y1,
                              &components, &more) ||
        !more) {
      *error = std::ferror(file_) ? ReadFailure(file_)
                                  : Jp2Reason("corrupt or truncated tile", h_->message);
      return false;
    }
    // Tiles may be stored in any order, but the band has room for just one row. The first tile out
    // of turn therefore gives up on banding, whatever part of the row is already decoded.
    if (index != nextTile_) return restartWhole(error);
    const std::uint32_t w = static_cast<std::uint32_t>(x1 - x0);
    const std::uint32_t th = static_cast<std::uint32_t>(y1 - y0);
    // The tile must fill exactly the lines of this band, and its byte count must match its size,
    // since interleave finds the planes by `w` and `th` alone. The product is formed in 64 bits so
    // that it cannot wrap to a matching value.
    if (static_cast<std::uint32_t>(y0) != top || th != lines ||
        dataBytes != std::uint64_t{w} * th * comps_ * sampleBytes_) {
      *error = "corrupt tile geometry";
      return false;
    }
    tileData_.resize(dataBytes);
    if (!opj_decode_tile_data(h_->codec, index, tileData_.data(), dataBytes, h_->stream)) {
      *error = std::ferror(file_) ? ReadFailure(file_)
                                  : Jp2Reason("corrupt or truncated tile", h_->message);
      return false;
    }
    interleave(tileData_.data(), static_cast<std::uint32_t>(x0), w, th, sampleBytes_ == 2);
    ++nextTile_;
  }
  // The band's position moves on only once the whole row is in place.
  bandTop_ = top;
  bandLines_ = lines;
  return true;
}

// Starts again from the file's start and decodes the page whole.
bool Jp2Reader::restartWhole(std::string* error) {
  // Open checked a tiled page only against the limits for decoding in bands; the stricter case of
  // the whole page is checked before memory is taken for it.
  if (!CheckPageSize(width_, height_, comps_ * 4, true, error)) return false;
  // The old decoder has already consumed tiles, so a fresh one reads from the start. `row_` is
  // left alone: lines already handed out stay valid, and ReadLines goes on at the same line of the
  // whole page.
  h_ = std::make_unique<Header>();
  std::rewind(file_);
  if (!readHeader(file_, h_.get(), error, threaded_ ? threads_ : 1)) return false;
  tiled_ = false;
  return decodeWhole(error);
}

bool Jp2Reader::decodeWhole(std::string* error) {
  if (!opj_decode(h_->codec, h_->stream, h_->image) || !opj_end_decompress(h_->codec, h_->stream)) {
    *error = std::ferror(file_) ? ReadFailure(file_)
                                : Jp2Reason("corrupt or truncated codestream", h_->message);
    return false;
  }
  const std::uint64_t bytes = std::uint64_t{width_} * height_ * comps_ * sampleBytes_;
  band_.resize(static_cast<std::size_t>(bytes));
  // All components are looked at before any is converted, since the loop further down frees each
  // one as it goes.
  for (unsigned c = 0; c < comps_; ++c) {
    const OPJ_INT32* in = h_->image->comps[c].data;
    if (in == nullptr) {
      *error = "corrupt codestream: a component was not decoded";
      return false;
    }
  }
  const std::int32_t top = sampleBytes_ == 2 ? 65535 : 255;
  const std::size_t pixels = std::size_t{width_} * height_;
  for (unsigned c = 0; c < comps_; ++c) {
    const OPJ_INT32* in = h_->image->comps[c].data;
    for (std::size_t p = 0; p < pixels; ++p) {
      // Decoded values can lie outside the sample range; clamped, 258 becomes 255, where a bare
      // cast to a byte would make it 2.
      const std::int32_t v = std::clamp<std::int32_t>(in[p], 0, top);
      if (sampleBytes_ == 2) {
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(band_.data() + (p * comps_ + c) * 2, &s, 2);
      } else {
        band_[p * comps_ + c] = static_cast<unsigned char>(v);
      }
    }
    // Frees each component once it is converted, so memory falls along the way. The null pointer
    // keeps opj_image_destroy from freeing it a second time.
    opj_image_data_free(h_->image->comps[c].data);
    h_->image->comps[c].data = nullptr;
  }
  bandTop_ = 0;
  bandLines_ = height_;
  return true;
}

// REQUIRES: `count` is no more than the lines left in the page. One call may span several bands,
// and one band may serve several calls.
bool Jp2Reader::ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) {
  // OpenJPEG takes its threads before the header: it is read again.
  if (row_ == 0 && threads_ > 1 && !threaded_) {
    // Set first, so the header is read again at most once; restartWhole also looks at it to keep
    // the thread count.
    threaded_ = true;
    h_ = std::make_unique<Header>();
    std::rewind(file_);
    if (!readHeader(file_, h_.get(), error, threads_)) return false;
  }
  const std::size_t lineBytes = std::size_t{width_} * comps_ * sampleBytes_;
  while (count > 0) {
    // True on the first call as well, when the band is still empty.
    if (row_ >= bandTop_ + bandLines_) {
      const bool ok = tiled_ ? decodeTileRow(error) : decodeWhole(error);
      if (!ok) return false;
    }
    // With bands of 1024 lines, `row_` at 1000 and a count of 100, the first pass takes 24 lines
    // and the next one decodes a band and takes the other 76.
    const std::uint32_t take = std::min(count, bandTop_ + bandLines_ - row_);
    std::memcpy(lines, band_.data() + (row_ - bandTop_) * lineBytes, take * lineBytes);
    lines += take * lineBytes;
    row_ += take;
    count -= take;
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageReader> OpenJp2(std::FILE* file, bool acceptRgb16, std::string* error) {
  // The reader owns the file from here on, so a failed Open closes it when the reader is
  // destroyed.
  auto reader = std::make_unique<Jp2Reader>(file);
  if (!reader->Open(acceptRgb16, error)) return nullptr;
  return reader;
}

// Reads the header alone and decodes no pixels. It does not ask refusal, so a page that OpenJp2
// turns down, such as a CMYK one, is still described. On failure `probe` is left as it was.
bool ProbeJp2(std::FILE* file, ImageProbe* probe, std::string* error) {
  Header h;
  const bool ok = readHeader(file, &h, error);
  if (ok) {
    const opj_image_t& image = *h.image;
    probe->format = FileFormat::kJp2;
    probe->width = image.x1 - image.x0;
    probe->height = image.y1 - image.y0;
    probe->storedAs = storedAs(image);
    probe->resolution = h.boxes.resolution;
    probe->iccBytes = h.boxes.icc.size();
  }
  std::fclose(file);
  return ok;
}

}  // namespace fr::codecs
