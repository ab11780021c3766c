// TiffReader.cpp: TIFF pages through libtiff, line by line.
//
// Strip-organised pages are read scanline by scanline, tiled pages one row
// of tiles at a time. Every directory is a page. Given tasks, LZW, Deflate
// and PackBits pages are read in order as raw strips or tiles and decoded
// ahead in groups (TiffStrips.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/Admission.h"
#include "codecs/Limits.h"
#include "codecs/internal/ChunkPipeline.h"
#include "codecs/internal/Codecs.h"
#include "codecs/internal/ExifIfd.h"
#include "codecs/tiff/TiffChain.h"
#include "codecs/tiff/TiffCopy.h"
#include "codecs/tiff/TiffHeader.h"
#include "codecs/tiff/TiffIo.h"
#include "codecs/tiff/TiffStrips.h"

namespace fr::codecs {
namespace {

// How a page's stored samples become the lines handed out.
enum class Convert { kNone, kPalette, kGrayWiden, kDropAlpha };

class TiffReader final : public ImageReader {
 public:
  TiffReader(std::FILE* file) { io_.file = file; }
  ~TiffReader() override {
    decode_.reset();  // its tasks read layout_
    if (tif_ != nullptr) TIFFClose(tif_);
    std::fclose(io_.file);
  }
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  bool Open(const std::string& path, std::string* error);

  FileFormat Format() const override { return FileFormat::kTiff; }
  std::uint32_t PageCount() const override { return pages_; }
  bool StartPage(std::uint32_t index, PageInfo* info, std::string* error) override;
  bool DescribePages(std::vector<PageInfo>* pages, std::string* error) override;
  std::string PageListNote() const override {
    return chain_.end == TiffChain::End::kLoop ? TiffLoopNote(chain_) : std::string();
  }
  bool ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) override;
  void UseTasks(TaskRunner* tasks, unsigned chunksInFlight) override {
    tasks_ = tasks;
    chunksInFlight_ = chunksInFlight;
  }

 private:
  bool describePage(std::string* error);
  bool describeStored(const TiffPageHeader& h, const std::string& refusal, std::string* error);
  bool describeColour(const TiffPageHeader& h, std::string* error);
  bool readPalette(std::uint16_t bits, std::string* error);
  bool prepareLines(const TiffPageHeader& s, std::string* error);
  bool checkData(std::string* error);
  bool checkAlphaOpaque(std::string* error);
  bool countNotOpaque(std::uint64_t* notOpaque, std::string* error);
  void readMetadata(Metadata* meta) const;
  void readExif(Metadata* meta) const;
  void boundSharedMetadata();
  bool storedLine(unsigned char** line, std::string* error);
  void startGroups(std::uint16_t compression, std::uint16_t planar, std::uint16_t spp);
  bool decodedLine(unsigned char** line, std::string* error);
  bool queueGroups(std::string* error);
  void convertLine(const unsigned char* stored, unsigned char* out) const;

  TiffIo io_;
  TIFF* tif_ = nullptr;
  std::uint32_t pages_ = 0;
  long current_ = -1;
  bool big_ = false;
  // How the chain of directories ends, and when libtiff stopped short of
  // its end, why (DescribePages fails the file then).
  TiffChain chain_;
  std::string chainCut_;

  PageInfo info_;
  Convert convert_ = Convert::kNone;
  std::uint16_t bits_ = 8;
  std::uint32_t row_ = 0;
  std::vector<unsigned char> stored_;  // one stored line (strips)
  unsigned char palette_[256][3] = {};
  // Tiled pages: one row of tiles, decoded whole, and one tile.
  bool tiled_ = false;
  std::uint32_t tileWidth_ = 0;
  std::uint32_t tileHeight_ = 0;
  std::uint64_t storedLineBytes_ = 0;
  std::uint64_t tileBytes_ = 0;
  std::uint64_t fileSize_ = 0;
  mutable std::vector<std::uint64_t> exifBytesOfPage_;  // each page's EXIF block, for the bound
  mutable std::uint64_t exifBytesOfAllPages_ = 0;
  std::vector<std::uint64_t> metadataBytesOfPage_;  // the rest of each page's metadata, likewise
  std::uint64_t metadataBytesOfAllPages_ = 0;
  std::vector<std::uint64_t> storedBytesOfPage_;  // pages copied as stored, likewise
  std::uint64_t storedBytesOfAllPages_ = 0;
  std::vector<unsigned char> tileRow_;
  std::vector<unsigned char> tile_;
  // Strips decoded ahead in groups.
  TaskRunner* tasks_ = nullptr;
  unsigned chunksInFlight_ = 0;
  StripLayout layout_;
  std::unique_ptr<ChunkPipeline> decode_;
  std::unique_ptr<ChunkPipeline::Chunk> group_;  // holds the current line
  std::uint32_t nextGroup_ = 0;                  // the first group not yet queued
};

bool TiffReader::Open(const std::string& path, std::string* error) {
  tif_ = OpenTiffOn(&io_, path.c_str(), "rm");  // "m": no memory mapping of our FILE
  if (tif_ == nullptr) {
    *error = "corrupt TIFF: " + TiffReason(io_, "cannot read the header");
    return false;
  }
  big_ = TIFFIsBigTIFF(tif_) != 0;
  const long here = std::ftell(io_.file);
  if (here >= 0 && std::fseek(io_.file, 0, SEEK_END) == 0) {
    const long end = std::ftell(io_.file);
    fileSize_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::fseek(io_.file, here, SEEK_SET);
  }
  io_.message[0] = '\0';
  pages_ = TIFFNumberOfDirectories(tif_);
  if (pages_ == 0) {
    *error = "corrupt TIFF: no image directory";
    return false;
  }
  chain_ = WalkTiffChain(io_.file, fileSize_);
  const std::string after = "the chain of pages is cut after page " + std::to_string(pages_) + ": ";
  if (chain_.end == TiffChain::End::kCut) {
    const std::string at = std::to_string(chain_.offset);
    const std::string size = std::to_string(fileSize_);
    chainCut_ = after + (chain_.offset >= fileSize_
                             ? "the next directory would start at byte " + at +
                                   ", past the end of the file (" + size + " bytes)"
                             : "the next directory, at byte " + at +
                                   ", runs past the end of the file (" + size + " bytes)");
  } else if (chain_.directories > pages_) {
    chainCut_ = after + TiffReason(io_, "the next directory cannot be read");
  }
  current_ = 0;
  return true;
}

bool TiffReader::StartPage(std::uint32_t index, PageInfo* info, std::string* error) {
  io_.message[0] = '\0';
  bool moved = true;
  if (static_cast<long>(index) == current_ + 1) {
    io_.colormapIgnored = false;
    moved = TIFFReadDirectory(tif_) != 0;
  } else if (static_cast<long>(index) != current_) {
    io_.colormapIgnored = false;
    moved = TIFFSetDirectory(tif_, static_cast<tdir_t>(index)) != 0;
  }
  // The caller names the page; the reason does not repeat it.
  if (!moved) {
    *error = "corrupt TIFF: " + TiffReason(io_, "cannot read its directory");
    return false;
  }
  current_ = index;
  row_ = 0;
  if (!describePage(error)) return false;
  // Later messages belong to the reading of this page: its first real cause
  // is kept, not what the queries above may have raised.
  io_.message[0] = '\0';
  *info = info_;
  return true;
}

bool TiffReader::DescribePages(std::vector<PageInfo>* pages, std::string* error) {
  bool described = ImageReader::DescribePages(pages, error);
  // A chain cut short is the failure of the page after the last one that
  // libtiff could reach: a file cut inside its second page must not pass
  // for a file of one page.
  if (described && !chainCut_.empty()) {
    *error = "corrupt or truncated TIFF: " + chainCut_;
    described = false;
  }
  if (current_ != 0) {
    io_.colormapIgnored = false;
    if (!TIFFSetDirectory(tif_, 0)) {
      *error = "corrupt TIFF: " + TiffReason(io_, "cannot return to the first page");
      return false;
    }
    current_ = 0;
  }
  return described;
}

bool TiffReader::describePage(std::string* error) {
  TiffPageHeader header;
  ReadTiffPageHeader(tif_, &header);
  if (!header.hasSize) {
    *error = "corrupt TIFF: no image size";
    return false;
  }
  if (!header.hasPhotometric) {
    *error = "corrupt TIFF: no photometric interpretation";
    return false;
  }
  // libtiff reads a palette page whose colour map it ignored as gray (or
  // RGB): the indices would be taken for the scan.
  if (io_.colormapIgnored) {
    *error = "corrupt TIFF: the palette's colour map has the wrong number of entries";
    return false;
  }

  group_.reset();
  decode_.reset();
  info_ = PageInfo();
  info_.tiffCompression = header.compression;
  info_.tiffBig = big_;
  info_.tiffPredictor = header.predictor;
  info_.tiffOrientation = header.orientation;

  const std::string refusal = Refusal(FileFormat::kTiff, header.samples, acceptRgb16_);
  // Data that libtiff cannot decode is refused even where a page could be
  // copied as stored: nothing could tell whether it is sound.
  const bool decodable = header.samples.codecAvailable && !header.samples.oldJpeg;
  if (!refusal.empty() && keepStored_ && decodable) return describeStored(header, refusal, error);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  if (!describeColour(header, error)) return false;
  if (!CheckPageSize(header.width, header.height, static_cast<unsigned>(LineBytes(info_.mode, 1)),
                     false, error)) {
    return false;
  }
  info_.width = header.width;
  info_.height = header.height;
  info_.resolution = header.resolution;
  if (header.icc != nullptr && header.iccBytes > 0) {
    info_.iccProfile.assign(header.icc, header.icc + header.iccBytes);
  }
  readMetadata(&info_.metadata);
  boundSharedMetadata();
  if (!prepareLines(header, error)) return false;
  if (!tiled_) {
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &info_.tiffRowsPerStrip);
    info_.tiffRowsPerStrip = std::min(info_.tiffRowsPerStrip, info_.height);
  }
  if (header.compression == COMPRESSION_JPEG) info_.tiffJpegQuality = TiffJpegQuality(tif_);
  if (!info_.opaqueAlpha) return true;
  std::string transparent;
  if (checkAlphaOpaque(&transparent)) return true;
  // A page with real transparency is of a kind the tool cannot filter; a
  // failure to decode it is not.
  if (keepStored_ && transparent.rfind("has transparency", 0) == 0) {
    if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(current_))) {
      *error = "corrupt TIFF: " + TiffReason(io_, "cannot read its directory");
      return false;
    }
    ReadTiffPageHeader(tif_, &header);
    return describeStored(header, transparent, error);
  }
  *error = transparent;
  return false;
}

// A page that the tool cannot filter, described for a copy as stored: its
// size, resolution and metadata, and the bytes of its strips or tiles,
// which must lie in the file. Together the pages copied so are held to the
// file's size, as the metadata is: pages that all point at the same strips
// cannot make a small file write a huge one.
bool TiffReader::describeStored(const TiffPageHeader& h, const std::string& refusal,
                                std::string* error) {
  group_.reset();
  decode_.reset();  // no lines are read
  info_ = PageInfo();
  info_.tiffCompression = h.compression;
  info_.tiffBig = big_;
  info_.tiffPredictor = h.predictor;
  info_.tiffOrientation = h.orientation;
  info_.width = h.width;
  info_.height = h.height;
  info_.mode = PixelMode::kGray;  // unused: no lines are handed out
  info_.storedAs = h.storedAs;
  info_.storedOnly = refusal;
  info_.resolution = h.resolution;
  if (h.width == 0 || h.height == 0) {
    *error = "corrupt TIFF: the page has no pixels";
    return false;
  }
  if (h.icc != nullptr && h.iccBytes > 0) info_.iccProfile.assign(h.icc, h.icc + h.iccBytes);
  readMetadata(&info_.metadata);
  boundSharedMetadata();
  std::uint64_t bytes = 0;
  if (!StoredDataBytes(tif_, fileSize_, &bytes)) {
    *error = std::string("corrupt or truncated TIFF: its ") +
             (TIFFIsTiled(tif_) ? "tiles run" : "strips run") + " past the end of the file";
    return false;
  }
  if (storedBytesOfPage_.size() < pages_) storedBytesOfPage_.assign(pages_, 0);
  std::uint64_t& mine = storedBytesOfPage_[static_cast<std::size_t>(current_)];
  const std::uint64_t others = storedBytesOfAllPages_ - mine;
  if (others + bytes > fileSize_) {
    *error = "corrupt TIFF: its pages share their data: the " + std::to_string(others + bytes) +
             " bytes of the pages copied as stored are more than the file holds";
    return false;
  }
  storedBytesOfAllPages_ = others + bytes;
  mine = bytes;
  info_.storedBytes = bytes;
  return true;
}

// A page with an alpha sample is read once ahead, a strip or tile at a
// time, and refused unless its alpha is 255 everywhere: the memory it takes
// is one decoded strip or tile, freed before the page is handed out.
bool TiffReader::checkAlphaOpaque(std::string* error) {
  std::uint64_t notOpaque = 0;
  if (!countNotOpaque(&notOpaque, error)) return false;
  const std::string refusal = OpaqueRefusal(notOpaque);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  // The directory is read again: libtiff's line reading starts afresh.
  if (!TIFFSetDirectory(tif_, static_cast<tdir_t>(current_))) {
    *error = "corrupt TIFF: " + TiffReason(io_, "cannot read its directory");
    return false;
  }
  return true;
}

bool TiffReader::countNotOpaque(std::uint64_t* notOpaque, std::string* error) {
  const std::uint64_t pieceBytes = tiled_ ? TIFFTileSize64(tif_) : TIFFStripSize64(tif_);
  if (pieceBytes == 0 || pieceBytes > kMaxTiffAllocation) {
    *error = "corrupt TIFF: unusable strip size";
    return false;
  }
  const unsigned spp = info_.mode == PixelMode::kRgb ? 4 : 2;
  const std::uint32_t pieceWidth = tiled_ ? tileWidth_ : info_.width;
  const std::uint64_t rowBytes = std::uint64_t{pieceWidth} * spp;
  std::vector<unsigned char> piece(pieceBytes);
  const std::uint32_t pieces = tiled_ ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
  const std::uint32_t across = tiled_ ? (info_.width + tileWidth_ - 1) / tileWidth_ : 1;
  for (std::uint32_t p = 0; p < pieces; ++p) {
    const tmsize_t got = tiled_ ? TIFFReadEncodedTile(tif_, p, piece.data(), pieceBytes)
                                : TIFFReadEncodedStrip(tif_, p, piece.data(), pieceBytes);
    if (got < 0) {
      *error = "corrupt or truncated TIFF: " +
               TiffReason(io_, tiled_ ? "cannot decode a tile" : "cannot decode a strip");
      return false;
    }
    // Edge tiles are padded: only the pixels inside the page count.
    std::uint32_t width = pieceWidth;
    std::uint64_t rows = static_cast<std::uint64_t>(got) / rowBytes;
    if (tiled_) {
      const std::uint32_t left = p % across * tileWidth_;
      const std::uint32_t top = p / across * tileHeight_;
      if (top >= info_.height) break;
      width = std::min(tileWidth_, info_.width - left);
      rows = std::min<std::uint64_t>(rows, info_.height - top);
    }
    for (std::uint64_t r = 0; r < rows; ++r) {
      const unsigned char* row = piece.data() + r * rowBytes;
      for (std::uint32_t x = 0; x < width; ++x) *notOpaque += row[x * spp + spp - 1] != 255;
    }
  }
  return true;
}

// The page's colour space, which Admission.h has accepted: its mode, what
// it is stored as and how its samples become lines. False with the reason
// for a palette that cannot be read.
bool TiffReader::describeColour(const TiffPageHeader& h, std::string* error) {
  const std::uint16_t bits = h.bits;
  // An alpha sample is set aside: the colour samples decide the mode.
  const bool alpha = OpaqueAlphaCandidate(h.samples);
  const bool rgb16 = acceptRgb16_ && IsRgb16(h.samples);
  convert_ = alpha ? Convert::kDropAlpha : Convert::kNone;
  info_.opaqueAlpha = alpha;
  bits_ = bits;
  switch (h.samples.colour) {
    case StoredColour::kRgb:
    case StoredColour::kYcbcr:
      if (h.samples.colour == StoredColour::kYcbcr) {
        // libjpeg converts to RGB, subsampling included.
        TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        info_.tiffYCbCr = true;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_YCBCRSUBSAMPLING, &info_.tiffYCbCrSubsampling[0],
                              &info_.tiffYCbCrSubsampling[1]);
        info_.subsampledChroma =
            info_.tiffYCbCrSubsampling[0] == 2 && info_.tiffYCbCrSubsampling[1] == 2;
      }
      info_.mode = rgb16 ? PixelMode::kRgb16 : PixelMode::kRgb;
      info_.storedAs = rgb16                                    ? "RGB 16-bit"
                       : h.samples.colour == StoredColour::kRgb ? "RGB 8-bit"
                                                                : "YCbCr 8-bit (JPEG)";
      if (alpha) info_.storedAs = "RGBA 8-bit (opaque)";
      return true;
    case StoredColour::kPalette:
      if (!readPalette(bits, error)) return false;
      convert_ = Convert::kPalette;
      info_.mode = PixelMode::kRgb;
      info_.expanded = true;
      info_.storedAs = "palette " + std::to_string(bits) + "-bit";
      return true;
    case StoredColour::kGray:
      info_.minIsWhite = h.samples.minIsWhite;
      info_.mode = bits == 1 ? PixelMode::kBilevel : PixelMode::kGray;
      if (bits == 2 || bits == 4) {
        convert_ = Convert::kGrayWiden;
        info_.expanded = true;
      }
      info_.storedAs = bits == 1 ? "bilevel" : "gray " + std::to_string(bits) + "-bit";
      if (alpha) info_.storedAs = "gray and alpha 8-bit (opaque)";
      return true;
    case StoredColour::kSeparated:
    case StoredColour::kOther:
      break;
  }
  *error = TiffPhotometricName(h.photometric) + " is not supported";
  return false;
}

// The colour map of a palette page of `bits` bits into palette_.
bool TiffReader::readPalette(std::uint16_t bits, std::string* error) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    *error = "corrupt TIFF: palette image without a colour map";
    return false;
  }
  const unsigned entries = 1u << bits;
  // Some writers store 8-bit values in the 16-bit map; take them as such.
  bool eightBit = true;
  for (unsigned i = 0; i < entries; ++i) {
    if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
  }
  const unsigned shift = eightBit ? 0 : 8;
  for (unsigned i = 0; i < entries; ++i) {
    palette_[i][0] = static_cast<unsigned char>(red[i] >> shift);
    palette_[i][1] = static_cast<unsigned char>(green[i] >> shift);
    palette_[i][2] = static_cast<unsigned char>(blue[i] >> shift);
  }
  return true;
}

// Sizes the buffers of the page's lines: a row of tiles, or one stored
// line and the groups decoded ahead.
bool TiffReader::prepareLines(const TiffPageHeader& s, std::string* error) {
  const std::uint16_t bits = s.bits;
  const std::uint16_t spp = s.spp;
  const std::uint32_t width = s.width;
  storedLineBytes_ = (std::uint64_t{width} * bits * spp + 7) / 8;
  tiled_ = TIFFIsTiled(tif_) != 0;
  if (tiled_) {
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth_);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileHeight_);
    const std::uint64_t tileBytes = TIFFTileSize64(tif_);
    // Tiles are copied into the line byte by byte, so each must start on a
    // byte. The standard's multiple of 16 pixels always does; libtiff only
    // warns about other widths, which would place tiles past the line.
    const bool tilesOnBytes = std::uint64_t{tileWidth_} * bits * spp % 8 == 0;
    if (tileWidth_ == 0 || tileHeight_ == 0 || tileBytes == 0 || tileWidth_ > kMaxWidth ||
        tileHeight_ > kMaxWidth || tileBytes > kMaxTiffAllocation || !tilesOnBytes ||
        storedLineBytes_ * tileHeight_ > kMaxTiffAllocation) {
      *error = "corrupt TIFF: unusable tile size";
      return false;
    }
    tileBytes_ = tileBytes;
    startGroups(s.compression, s.planar, spp);
  } else {
    if (TIFFScanlineSize64(tif_) < storedLineBytes_) {
      *error = "corrupt TIFF: " + TiffReason(io_, "inconsistent line size");
      return false;
    }
    startGroups(s.compression, s.planar, spp);
  }
  // The line and tile buffers are taken at the first read, once the caller
  // has counted them: here they are only sized.
  stored_.clear();
  tile_.clear();
  tileRow_.clear();
  return checkData(error);
}

// The byte ranges of a page's strips or tiles, for the bytes that they
// cover together (writers lay them out in order, which needs no sort).
class DataRanges {
 public:
  void Add(std::uint64_t offset, std::uint64_t bytes) {
    if (bytes != 0) ranges_.emplace_back(offset, offset + bytes);
  }

  std::uint64_t DistinctBytes() {
    if (!std::is_sorted(ranges_.begin(), ranges_.end())) std::sort(ranges_.begin(), ranges_.end());
    std::uint64_t total = 0;
    std::uint64_t covered = 0;  // the end of what is counted
    for (const auto& [start, end] : ranges_) {
      if (end <= covered) continue;
      total += end - std::max(start, covered);
      covered = end;
    }
    return total;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_;  // [start, end)
};

// Every strip or tile must be able to decode to what the page declares for
// it, with the bytes that the file holds for it: a file that cannot is cut
// short or corrupt, and reading it would fail only after its buffers (as
// large as the declared sizes) had been taken.
bool TiffReader::checkData(std::string* error) {
  const std::uint32_t striles = tiled_ ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_);
  std::uint32_t rowsPerStrip = info_.height;
  if (!tiled_) {
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > info_.height) rowsPerStrip = info_.height;
  }
  const std::uint64_t scanline = TIFFScanlineSize64(tif_);
  std::uint64_t largestRaw = 0;
  std::uint64_t needed = 0;  // by all strips or tiles together
  DataRanges ranges;
  for (std::uint32_t s = 0; s < striles; ++s) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif_, s);
    const std::uint64_t declared = TIFFGetStrileByteCount(tif_, s);
    const std::uint64_t held =
        offset >= fileSize_ ? 0 : std::min<std::uint64_t>(declared, fileSize_ - offset);
    largestRaw = std::max(largestRaw, held);
    std::uint64_t need = tileBytes_;
    if (!tiled_) {
      const std::uint64_t first = std::uint64_t{s} * rowsPerStrip;
      if (first >= info_.height) break;
      need = std::min<std::uint64_t>(rowsPerStrip, info_.height - first) * scanline;
    }
    if (MaxTiffDecodedBytes(info_.tiffCompression, held, storedLineBytes_) < need) {
      *error = "corrupt or truncated TIFF: " + std::string(tiled_ ? "tile " : "strip ") +
               std::to_string(s) + " has " + std::to_string(held) +
               " bytes of data, too few for the " + std::to_string(need) + " bytes it must hold";
      return false;
    }
    needed += need;
    ranges.Add(offset, held);
  }
  // Strips or tiles that point at the same bytes could each pass the check
  // above and still decode far more than the file holds (a 47 KB file of
  // strips that all point at one Deflate block decoded 16 GiB): together
  // they must fit what the distinct bytes they point at can decode to.
  const std::uint64_t distinct = ranges.DistinctBytes();
  if (MaxTiffDecodedBytes(info_.tiffCompression, distinct, storedLineBytes_) < needed) {
    *error = "corrupt TIFF: its " + std::string(tiled_ ? "tiles" : "strips") +
             " share their data: the " + std::to_string(needed) + " bytes they must hold cannot " +
             "come from the " + std::to_string(distinct) + " distinct bytes they point at";
    return false;
  }
  info_.readerBytes =
      largestRaw + (tiled_ ? tileBytes_ + storedLineBytes_ * tileHeight_ : scanline);
  // Bilevel codings keep run tables of a few words per pixel of the line.
  if (info_.mode == PixelMode::kBilevel) info_.readerBytes += std::uint64_t{info_.width} * 16;
  // Strip groups decoded ahead on the tasks count apart (PageInfo).
  info_.readAheadBytes = decode_ != nullptr ? layout_.GroupCost() : 0;
  return true;
}

// Decodes the page's strips in groups, or its tiles a row at a time, ahead
// when that is possible: a codec whose strips stand alone, several workers,
// and a layout that the groups keep.
void TiffReader::startGroups(std::uint16_t compression, std::uint16_t planar, std::uint16_t spp) {
  std::uint16_t fillOrder = FILLORDER_MSB2LSB;
  std::uint32_t rowsPerStrip = 0;
  std::uint16_t predictor = PREDICTOR_NONE;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (compression != COMPRESSION_PACKBITS) {
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PREDICTOR, &predictor);
  }
  if (tasks_ == nullptr || tasks_->Workers() < 2 || !StripsStandAlone(compression) ||
      fillOrder != FILLORDER_MSB2LSB || (planar != PLANARCONFIG_CONTIG && spp > 1) ||
      (!tiled_ && rowsPerStrip == 0) || info_.tiffYCbCr || fileSize_ == 0 || bits_ > 8) {
    return;
  }
  layout_ = StripLayout();
  layout_.width = info_.width;
  layout_.height = info_.height;
  layout_.bits = bits_;
  layout_.samples = spp;
  layout_.compression = compression;
  layout_.predictor = predictor;
  layout_.lineBytes = storedLineBytes_;
  std::uint64_t pieces = 0;
  if (tiled_) {
    layout_.tileWidth = tileWidth_;
    layout_.tileHeight = tileHeight_;
    layout_.tileRowBytes = TIFFTileRowSize64(tif_);
    layout_.tileBytes = TIFFTileSize64(tif_);
    pieces = std::uint64_t{layout_.Groups()} * ((info_.width + tileWidth_ - 1) / tileWidth_);
  } else {
    layout_.rowsPerStrip = std::min(rowsPerStrip, info_.height);
    pieces = layout_.Strips();
  }
  if ((tiled_ ? TIFFNumberOfTiles(tif_) : TIFFNumberOfStrips(tif_)) != pieces) return;
  // Unless the caller counted them: strips or tiles of many lines take much
  // memory per group, so at most kReadAheadBytes of groups are in flight
  // (and two at least).
  constexpr std::uint64_t kReadAheadBytes = std::uint64_t{96} << 20;
  const std::uint64_t fits = std::max<std::uint64_t>(2, kReadAheadBytes / layout_.GroupCost());
  const unsigned limit = chunksInFlight_ != 0 ? chunksInFlight_
                                              : static_cast<unsigned>(std::min<std::uint64_t>(
                                                    ChunkPipeline::DefaultLimit(tasks_), fits));
  decode_ = std::make_unique<ChunkPipeline>(tasks_, limit);
  nextGroup_ = 0;
}

// Reads the raw strips or tiles of groups not yet queued, until the
// pipeline is full.
bool TiffReader::queueGroups(std::string* error) {
  while (!decode_->Full() && nextGroup_ < layout_.Groups()) {
    auto group = std::make_unique<StripDecodeChunk>(layout_, nextGroup_);
    if (!group->ReadFrom(tif_, fileSize_, kMaxTiffAllocation)) {
      *error = "corrupt or truncated TIFF: " +
               TiffReason(io_, tiled_ ? "cannot read a tile" : "cannot read a strip");
      return false;
    }
    ++nextGroup_;
    decode_->Submit(std::move(group));
  }
  return true;
}

bool TiffReader::decodedLine(unsigned char** line, std::string* error) {
  auto* group = static_cast<StripDecodeChunk*>(group_.get());
  if (group == nullptr || row_ >= group->EndRow()) {
    group_.reset();
    if (!queueGroups(error)) return false;
    if (decode_->Empty()) {
      *error = "corrupt TIFF: the strips end before the page";
      return false;
    }
    group_ = decode_->TakeOldest();
    group = static_cast<StripDecodeChunk*>(group_.get());
    if (group->failed) {
      *error = "corrupt or truncated TIFF: " + group->error;
      return false;
    }
    if (!queueGroups(error)) return false;
  }
  *line = const_cast<unsigned char*>(group->Line(row_));
  return true;
}

// The tags that the writer carries over (Metadata.h).
void TiffReader::readMetadata(Metadata* meta) const {
  for (std::uint16_t tag : kTiffTextTags) {
    char* text = nullptr;
    if (TIFFGetField(tif_, tag, &text) && text != nullptr && text[0] != '\0' &&
        (tag != kTiffSoftwareTag || !NamesThisProgram(text))) {
      meta->tiffTexts[tag] = text;
    }
  }
  std::uint16_t page = 0;
  std::uint16_t pages = 0;
  if (TIFFGetField(tif_, TIFFTAG_PAGENUMBER, &page, &pages)) {
    meta->hasPageNumber = true;
    meta->pageNumber[0] = page;
    meta->pageNumber[1] = pages;
  }
  float x = 0;
  float y = 0;
  if (TIFFGetField(tif_, TIFFTAG_XPOSITION, &x) && TIFFGetField(tif_, TIFFTAG_YPOSITION, &y)) {
    meta->hasPosition = true;
    meta->position[0] = x;
    meta->position[1] = y;
  }
  std::uint16_t positioning = 0;
  if (TIFFGetField(tif_, TIFFTAG_YCBCRPOSITIONING, &positioning)) {
    meta->ycbcrPositioning = positioning;
  }
  float* white = nullptr;
  if (TIFFGetField(tif_, TIFFTAG_WHITEPOINT, &white) && white != nullptr) {
    meta->whitePoint.assign(white, white + 2);
  }
  float* primaries = nullptr;
  if (TIFFGetField(tif_, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) && primaries != nullptr) {
    meta->primaries.assign(primaries, primaries + 6);
  }
  std::uint32_t bytes = 0;
  void* data = nullptr;
  if (TIFFGetField(tif_, TIFFTAG_XMLPACKET, &bytes, &data) && data != nullptr) {
    meta->xmp.assign(static_cast<const char*>(data), bytes);
  }
  bytes = 0;
  data = nullptr;
  if (TIFFGetField(tif_, TIFFTAG_RICHTIFFIPTC, &bytes, &data) && data != nullptr) {
    const auto* first = static_cast<const unsigned char*>(data);
    meta->iptc.assign(first, first + bytes);
  }
  bytes = 0;
  data = nullptr;
  if (TIFFGetField(tif_, TIFFTAG_PHOTOSHOP, &bytes, &data) && data != nullptr && bytes != 0) {
    const auto* first = static_cast<const unsigned char*>(data);
    meta->jpegApp13.assign(kPhotoshopSignature, kPhotoshopSignature + kPhotoshopSignatureBytes);
    meta->jpegApp13.insert(meta->jpegApp13.end(), first, first + bytes);
  }
  if (TIFFIsTiled(tif_)) {
    TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &meta->tileWidth);
    TIFFGetField(tif_, TIFFTAG_TILELENGTH, &meta->tileHeight);
  }
  readExif(meta);
}

// The page's EXIF and GPS directories, as an EXIF block for every output
// format, with the page's orientation and the text tags that an EXIF IFD0
// holds too. A page without either directory has no EXIF; one that cannot
// be read is left out (the page is fine without it).
void TiffReader::readExif(Metadata* meta) const {
  const long here = std::ftell(io_.file);
  const ExifSource source = [this](std::uint64_t offset, void* out, std::size_t size) {
    return offset <= fileSize_ && size <= fileSize_ - offset &&
           std::fseek(io_.file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, size, io_.file) == size;
  };
  ExifDirectory ifd0;
  for (const std::uint16_t tag : {kExifIfdTag, kGpsIfdTag}) {
    std::uint64_t offset = 0;
    ExifDirectory child;
    if (TIFFGetField(tif_, tag, &offset) && offset != 0 &&
        ReadExifDirectory(source, offset, TIFFIsBigEndian(tif_) != 0, big_, &child) &&
        !child.Empty()) {
      ifd0.children[tag] = std::move(child);
    }
  }
  if (here >= 0) std::fseek(io_.file, here, SEEK_SET);
  // Without EXIF or GPS directories, an orientation other than the
  // default still needs a block, so that a JPEG or PNG shows the page the
  // way it is meant to be seen.
  if (ifd0.children.empty() && info_.tiffOrientation <= 1) return;
  if (info_.tiffOrientation != 0) {
    ifd0.entries.push_back(ExifEntry::Short(kOrientationTag, info_.tiffOrientation));
  }
  for (const std::uint16_t tag : kExifTextTags) {
    const auto text = meta->tiffTexts.find(tag);
    if (text != meta->tiffTexts.end()) ifd0.entries.push_back(ExifEntry::Ascii(tag, text->second));
  }
  if (meta->ycbcrPositioning != 0) {
    ifd0.entries.push_back(ExifEntry::Short(kYCbCrPositioningTag, meta->ycbcrPositioning));
  }
  std::vector<unsigned char> block = MakeExifBlock(ifd0);
  // Pages may all point at one directory: their blocks together are held
  // to what the file's bytes can justify, so that a small file cannot
  // fill the output with copies (later pages then carry none).
  if (exifBytesOfPage_.size() < pages_) exifBytesOfPage_.assign(pages_, 0);
  if (current_ < 0 || static_cast<std::uint32_t>(current_) >= pages_) return;
  std::uint64_t& mine = exifBytesOfPage_[static_cast<std::size_t>(current_)];
  const std::uint64_t others = exifBytesOfAllPages_ - mine;
  if (others + block.size() > fileSize_ + kMaxExifBytes) block.clear();
  exifBytesOfAllPages_ = others + block.size();
  mine = block.size();
  meta->exif = std::move(block);
}

// The page's ICC profile, XMP, IPTC, Photoshop resources and text tags are
// held with those of the other pages to the file's size, as EXIF is: pages
// may all point at one block (1 000 pages sharing a 700 KB XMP packet wrote
// 700 MB), and what each holds of its own is in the file once. A page
// that would pass the bound carries none of them.
void TiffReader::boundSharedMetadata() {
  Metadata& meta = info_.metadata;
  std::uint64_t bytes =
      info_.iccProfile.size() + meta.xmp.size() + meta.iptc.size() + meta.jpegApp13.size();
  for (const auto& tag : meta.tiffTexts) bytes += tag.second.size();
  if (metadataBytesOfPage_.size() < pages_) metadataBytesOfPage_.assign(pages_, 0);
  if (current_ < 0 || static_cast<std::uint32_t>(current_) >= pages_) return;
  std::uint64_t& mine = metadataBytesOfPage_[static_cast<std::size_t>(current_)];
  const std::uint64_t others = metadataBytesOfAllPages_ - mine;
  if (others + bytes > fileSize_) {
    info_.iccProfile.clear();
    meta.xmp.clear();
    meta.iptc.clear();
    meta.jpegApp13.clear();
    meta.tiffTexts.clear();
    bytes = 0;
  }
  metadataBytesOfAllPages_ = others + bytes;
  mine = bytes;
}

// Points *line at the next stored line of the page.
bool TiffReader::storedLine(unsigned char** line, std::string* error) {
  if (decode_ != nullptr) return decodedLine(line, error);
  if (!tiled_) {
    if (stored_.empty()) stored_.assign(TIFFScanlineSize64(tif_), 0);
    if (TIFFReadScanline(tif_, stored_.data(), row_, 0) < 0) {
      *error = "corrupt or truncated TIFF: " + TiffReason(io_, "cannot decode a line");
      return false;
    }
    *line = stored_.data();
    return true;
  }
  const std::uint32_t inRow = row_ % tileHeight_;
  if (tile_.empty()) {
    tile_.assign(tileBytes_, 0);
    tileRow_.assign(storedLineBytes_ * tileHeight_, 0);
  }
  if (inRow == 0) {
    const std::uint64_t tileRowBytes = TIFFTileRowSize64(tif_);
    for (std::uint32_t x = 0; x < info_.width; x += tileWidth_) {
      if (TIFFReadTile(tif_, tile_.data(), x, row_, 0, 0) < 0) {
        *error = "corrupt or truncated TIFF: " + TiffReason(io_, "cannot decode a tile");
        return false;
      }
      // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
      const std::uint64_t offset = tileRowBytes * x / tileWidth_;
      const std::uint64_t bytes = std::min<std::uint64_t>(tileRowBytes, storedLineBytes_ - offset);
      for (std::uint32_t r = 0; r < tileHeight_; ++r) {
        std::memcpy(tileRow_.data() + r * storedLineBytes_ + offset,
                    tile_.data() + r * tileRowBytes, bytes);
      }
    }
  }
  *line = tileRow_.data() + inRow * storedLineBytes_;
  return true;
}

void TiffReader::convertLine(const unsigned char* stored, unsigned char* out) const {
  const std::uint32_t width = info_.width;
  const unsigned bits = bits_;
  const unsigned mask = (1u << bits) - 1;
  auto sample = [&](std::uint32_t x) -> unsigned {
    const std::uint64_t bit = std::uint64_t{x} * bits;
    return (stored[bit / 8] >> (8 - bits - bit % 8)) & mask;
  };
  if (convert_ == Convert::kDropAlpha) {
    const unsigned colour = info_.mode == PixelMode::kRgb ? 3 : 1;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::memcpy(out + colour * x, stored + (colour + 1) * x, colour);
    }
  } else if (convert_ == Convert::kPalette) {
    for (std::uint32_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, palette_[sample(x)], 3);
  } else {
    for (std::uint32_t x = 0; x < width; ++x) {
      out[x] = static_cast<unsigned char>(sample(x) * 255 / mask);
    }
  }
}

bool TiffReader::ReadLines(unsigned char* lines, std::uint32_t count, std::string* error) {
  if (!info_.storedOnly.empty()) {
    *error = info_.storedOnly;
    return false;
  }
  const std::uint64_t outBytes = LineBytes(info_.mode, info_.width);
  for (std::uint32_t i = 0; i < count; ++i, ++row_) {
    unsigned char* stored = nullptr;
    if (!storedLine(&stored, error)) return false;
    unsigned char* out = lines + i * outBytes;
    if (convert_ == Convert::kNone) {
      std::memcpy(out, stored, outBytes);
    } else {
      convertLine(stored, out);
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<ImageReader> OpenTiff(std::FILE* file, const std::string& path, bool acceptRgb16,
                                      std::string* error) {
  auto reader = std::make_unique<TiffReader>(file);
  reader->AcceptRgb16(acceptRgb16);
  if (!reader->Open(path, error)) return nullptr;
  return reader;
}

}  // namespace fr::codecs
