// TiffStrips.cpp: one group of strips through a memory TIFF.
#include "codecs/tiff/TiffStrips.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/tiff/TiffIo.h"

namespace fr::codecs {
namespace {

// Stored rows per group: a few hundred groups on an A4 page at 600 DPI.
constexpr std::uint64_t kGroupBytes = 512 * 1024;
// What a codec keeps per memory TIFF, at most (zlib's deflate state).
constexpr std::uint64_t kCodecStateBytes = 512 * 1024;

// Closes a memory TIFF without writing anything more.
struct Cleanup {
  // A failed open leaves null here, which the destructor skips.
  TIFF* tif = nullptr;
  ~Cleanup() {
    if (tif != nullptr) TIFFCleanup(tif);
  }
};

// IMAGELENGTH is the group's own row count, not the page's, so libtiff works out exactly the
// strips or tiles that the group holds.
void setTags(TIFF* tif, const StripLayout& layout, std::uint32_t rows) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The codecs do not look at the photometric; a palette one would want a
  // colour map.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               layout.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  // The compression must be set before the predictor, because libtiff knows the predictor tag only
  // once a codec that defines it is chosen. PackBits defines none.
  TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.predictor != PREDICTOR_NONE && layout.compression != COMPRESSION_PACKBITS) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
  }
  // Setting a tile size turns the TIFF into a tiled one, so only one of the two kinds of tags is
  // set.
  if (layout.tileWidth != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tileHeight);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
  }
}

// Returns a string of its own, so the reason outlives the caller's local MemoryTiff.
std::string memoryReason(const MemoryTiff& memory, const char* fallback) {
  return memory.message[0] != '\0' ? memory.message : fallback;
}

}  // namespace

bool StripsStandAlone(std::uint16_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS;
}

// Rounds up in 64 bits, since rowsPerStrip may be as large as 4294967295 for a page in one strip.
// It must not be 0.
std::uint32_t StripLayout::Strips() const {
  return static_cast<std::uint32_t>((std::uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip);
}

// With 7500 bytes a line and 8 rows a strip, a strip has 60000 bytes and a group 524288 / 60000 =
// 8 strips. A strip larger than kGroupBytes makes a group by itself, and the inner max keeps the
// divisor from being 0.
std::uint32_t StripLayout::GroupStrips() const {
  const std::uint64_t stripBytes = std::max<std::uint64_t>(1, lineBytes * rowsPerStrip);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kGroupBytes / stripBytes));
}

// The page's last group may be short: with 100 rows, 8 rows a strip and 8 strips a group, strip 8
// starts at row 64 and gets 36 rows. The strip must lie on the page, or the unsigned difference
// wraps.
std::uint32_t StripLayout::GroupRows(std::uint32_t strip) const {
  const std::uint64_t first = std::uint64_t{strip} * rowsPerStrip;
  const std::uint64_t end =
      std::min<std::uint64_t>(height, first + std::uint64_t{GroupStrips()} * rowsPerStrip);
  return static_cast<std::uint32_t>(end - first);
}

// Counts a full group even for the short last one. For 480000 bytes of lines without tiles that is
// 1440000 + 120000 + 524288 = 2084288.
std::uint64_t StripLayout::GroupCost() const {
  const std::uint64_t rows =
      tileWidth != 0 ? tileHeight : std::uint64_t{GroupStrips()} * rowsPerStrip;
  const std::uint64_t bytes = rows * lineBytes;
  // The lines, the encoded strips or tiles (which may be a little larger),
  // the memory file that holds them once more, and one decoded tile.
  return 3 * bytes + bytes / 4 + kCodecStateBytes + tileBytes;
}

std::uint32_t StripLayout::Groups() const {
  if (tileWidth != 0) return (height + tileHeight - 1) / tileHeight;
  const std::uint32_t per = GroupStrips();
  return (Strips() + per - 1) / per;
}

// The clamp to the height lets the group after the last one be asked for, which GroupEndRow relies
// on. With 100 rows in groups of 64, group 1 starts at 64 and group 2 gives 100, the end of group
// 1.
std::uint32_t StripLayout::GroupFirstRow(std::uint32_t group) const {
  const std::uint64_t rows =
      tileWidth != 0 ? tileHeight : std::uint64_t{GroupStrips()} * rowsPerStrip;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(height, group * rows));
}

std::uint32_t StripLayout::GroupEndRow(std::uint32_t group) const {
  return GroupFirstRow(group + 1);
}

// The line buffer is taken here so that the caller can fill it through Line() before Work(). The
// layout is kept by reference and must outlive the chunk.
StripEncodeChunk::StripEncodeChunk(const StripLayout& layout, std::uint32_t firstStrip)
    : layout_(layout),
      firstStrip_(firstStrip),
      rows_(layout.GroupRows(firstStrip)),
      lines_(rows_ * layout.lineBytes) {}

void StripEncodeChunk::Work() {
  MemoryTiff memory;
  // Declared after the memory it writes to, so on every return the TIFF is closed first.
  Cleanup tif{OpenMemoryTiff(&memory, "w")};
  if (tif.tif == nullptr) {
    failed = true;
    error = memoryReason(memory, "cannot start a memory TIFF");
    return;
  }
  setTags(tif.tif, layout_, rows_);
  const std::uint32_t rps = layout_.rowsPerStrip;
  const std::uint32_t strips = (rows_ + rps - 1) / rps;
  for (std::uint32_t s = 0; s < strips; ++s) {
    // Only the page's last strip can be short: 36 rows at 8 a strip make 5 strips, the last with 4
    // rows.
    const std::uint32_t rows = std::min(rps, rows_ - s * rps);
    unsigned char* data = lines_.data() + std::uint64_t{s} * rps * layout_.lineBytes;
    if (TIFFWriteEncodedStrip(tif.tif, s, data, static_cast<tmsize_t>(rows * layout_.lineBytes)) <
        0) {
      failed = true;
      error = memoryReason(memory, "cannot encode a strip");
      return;
    }
  }
  // Both arrays belong to libtiff and last only while the TIFF is open. They are read from the
  // open handle, so no directory has to be written.
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  if (!TIFFGetField(tif.tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif.tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
    failed = true;
    error = "cannot find the encoded strips";
    return;
  }
  sizes_.assign(counts, counts + strips);
  std::uint64_t total = 0;
  for (std::uint64_t size : sizes_) total += size;
  encoded_.resize(total);
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < strips; ++s) {
    // Packs the strips without the header or anything else that the memory file holds between
    // them.
    std::memcpy(encoded_.data() + at, memory.bytes.data() + offsets[s], sizes_[s]);
    at += sizes_[s];
  }
  // Swapping with an empty vector gives the memory back, which clear() would not, so a finished
  // chunk waits with its encoded strips only.
  std::vector<unsigned char>().swap(lines_);
}

// Check `failed` first: after a failed Work() sizes_ is empty, and this returns true without
// writing anything. On a failed write the earlier strips are already in the file.
bool StripEncodeChunk::WriteTo(TIFF* tif) const {
  std::uint64_t at = 0;
  for (std::uint32_t s = 0; s < sizes_.size(); ++s) {
    const auto size = static_cast<tmsize_t>(sizes_[s]);
    if (TIFFWriteRawStrip(tif, firstStrip_ + s, const_cast<unsigned char*>(encoded_.data() + at),
                          size) != size) {
      return false;
    }
    at += sizes_[s];
  }
  return true;
}

// No buffer is taken yet: ReadFrom() sizes raw_, and decode() sizes lines_. The layout must
// outlive the chunk.
StripDecodeChunk::StripDecodeChunk(const StripLayout& layout, std::uint32_t group)
    : layout_(layout),
      group_(group),
      firstRow_(layout.GroupFirstRow(group)),
      endRow_(layout.GroupEndRow(group)) {}

bool StripDecodeChunk::ReadFrom(TIFF* tif, std::uint64_t fileBytes, std::uint64_t maxBytes) {
  const bool tiled = layout_.tileWidth != 0;
  // A row of tiles, or the group's strips (the last one may be short).
  const std::uint32_t pieces =
      tiled ? (layout_.width + layout_.tileWidth - 1) / layout_.tileWidth
            : (endRow_ - firstRow_ + layout_.rowsPerStrip - 1) / layout_.rowsPerStrip;
  // Tiles are numbered row by row: a width of 1000 with tiles 256 wide gives 4 a row, so group 2
  // starts at tile 8.
  const std::uint32_t first = tiled ? group_ * pieces : firstRow_ / layout_.rowsPerStrip;
  sizes_.resize(pieces);
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    sizes_[i] = TIFFRawStripSize64(tif, first + i);
    // The tests below subtract instead of adding, so huge declared values cannot wrap: in a file
    // of 1000 bytes, offset 900 leaves 100, and a size of 200 is refused. The same holds for what
    // earlier pieces leave of maxBytes.
    const std::uint64_t offset = TIFFGetStrileOffset(tif, first + i);
    // A declared size that the file cannot hold is refused before the
    // buffer for it is taken.
    if (sizes_[i] == 0 || sizes_[i] == static_cast<std::uint64_t>(-1) || offset > fileBytes ||
        sizes_[i] > fileBytes - offset || sizes_[i] > maxBytes - std::min(maxBytes, total)) {
      return false;
    }
    total += sizes_[i];
  }
  raw_.resize(total);
  std::uint64_t at = 0;
  for (std::uint32_t i = 0; i < pieces; ++i) {
    const auto size = static_cast<tmsize_t>(sizes_[i]);
    const tmsize_t got = tiled ? TIFFReadRawTile(tif, first + i, raw_.data() + at, size)
                               : TIFFReadRawStrip(tif, first + i, raw_.data() + at, size);
    if (got != size) return false;
    at += sizes_[i];
  }
  return true;
}

// Prefers libtiff's message, which lives in Work()'s local MemoryTiff, so this must run before
// message_ is reset.
void StripDecodeChunk::fail(const char* reason) {
  failed = true;
  error = message_ != nullptr && message_[0] != '\0' ? message_ : reason;
}

// Puts the raw pieces into a memory TIFF of the page's tags, `rows` high.
bool StripDecodeChunk::hold(TIFF* tif, std::uint32_t rows) {
  setTags(tif, layout_, rows);
  std::uint64_t at = 0;
  for (std::uint32_t i = 0; i < sizes_.size(); ++i) {
    const auto size = static_cast<tmsize_t>(sizes_[i]);
    unsigned char* data = raw_.data() + at;
    // Pieces are numbered from 0 here, whatever their index in the file, and decode() counts the
    // same way.
    const tmsize_t put = layout_.tileWidth != 0 ? TIFFWriteRawTile(tif, i, data, size)
                                                : TIFFWriteRawStrip(tif, i, data, size);
    if (put != size) return false;
    at += sizes_[i];
  }
  // The directory must be written for the reading pass to find the pieces, as Cleanup writes none.
  return TIFFWriteDirectory(tif) != 0;
}

// Decodes every piece of the memory TIFF into the group's lines.
bool StripDecodeChunk::decode(TIFF* tif) {
  const std::uint64_t line = layout_.lineBytes;
  if (layout_.tileWidth == 0) {
    const std::uint32_t rps = layout_.rowsPerStrip;
    const std::uint32_t rows = endRow_ - firstRow_;
    lines_.resize(rows * line);
    for (std::uint32_t s = 0; s < sizes_.size(); ++s) {
      // The last strip is asked for its true rows only, and any other decoded size counts as a
      // failure.
      const auto bytes = static_cast<tmsize_t>(std::min(rps, rows - s * rps) * line);
      if (TIFFReadEncodedStrip(tif, s, lines_.data() + std::uint64_t{s} * rps * line, bytes) !=
          bytes) {
        return false;
      }
    }
    return true;
  }
  // Tiles start on a byte (the reader checks) and overhang the page's right edge.
  lines_.resize(layout_.tileHeight * line);
  std::vector<unsigned char> tile(layout_.tileBytes);
  const auto tileBytes = static_cast<tmsize_t>(layout_.tileBytes);
  for (std::uint32_t t = 0; t < sizes_.size(); ++t) {
    if (TIFFReadEncodedTile(tif, t, tile.data(), tileBytes) != tileBytes) return false;
    const std::uint64_t offset = layout_.tileRowBytes * t;
    // Cuts the last tile at the line's end: with 768 bytes a tile row and a line of 3000, tile 3
    // starts at 2304 and gives 696.
    const std::uint64_t bytes = std::min(layout_.tileRowBytes, line - offset);
    for (std::uint32_t r = 0; r < layout_.tileHeight; ++r) {
      std::memcpy(lines_.data() + r * line + offset, tile.data() + r * layout_.tileRowBytes, bytes);
    }
  }
  return true;
}

void StripDecodeChunk::Work() {
  MemoryTiff memory;
  message_ = memory.message;
  const std::uint32_t rows = layout_.tileWidth != 0 ? layout_.tileHeight : endRow_ - firstRow_;
  {
    // The inner scope closes the writing TIFF before the same memory is opened for reading.
    Cleanup writing{OpenMemoryTiff(&memory, "w")};
    if (writing.tif == nullptr || !hold(writing.tif, rows)) {
      fail("cannot hold the strips");
      message_ = nullptr;
      return;
    }
  }
  // The raw pieces now live in the memory TIFF, so their buffer goes before decode() takes the
  // lines.
  std::vector<unsigned char>().swap(raw_);
  // Writing left the position further on, and the reader has to start at the header.
  memory.position = 0;
  // The "m" tells libtiff not to map the file, so it reads through the memory TIFF's own calls.
  Cleanup reading{OpenMemoryTiff(&memory, "rm")};
  if (reading.tif == nullptr || !decode(reading.tif)) {
    fail(layout_.tileWidth != 0 ? "cannot decode a tile" : "cannot decode a strip");
  }
  // The message goes away with `memory`, so no pointer to it may stay behind.
  message_ = nullptr;
}

}  // namespace fr::codecs
