// TiffStrips.h: groups of TIFF strips encoded or decoded apart from the
// file, each in its own in-memory TIFF with libtiff's own codec, so that
// groups run on separate tasks. For the TIFF reader and writer only.
//
// Writing: a group's rows are encoded with TIFFWriteEncodedStrip in a
// memory TIFF of the page's tags, and its raw strips are then appended to
// the file in order with TIFFWriteRawStrip. Each strip is encoded on its
// own, as libtiff does in one file, so the strips (and the file) are the
// same for every number of tasks.
// Reading: the file's raw strips are read in order (TIFFReadRawStrip), put
// into a memory TIFF of the page's tags and decoded there.
//
// Only codecs whose strips stand alone take this road: LZW, Deflate and
// PackBits, with or without the horizontal predictor.
//
// Thread safety: a chunk is filled by the reader's or writer's thread, then
// worked on by one task, then taken back by that thread.
#ifndef FR_CODECS_TIFFSTRIPS_H
#define FR_CODECS_TIFFSTRIPS_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/internal/ChunkPipeline.h"

namespace fr::codecs {

// Whether strips of `compression` are encoded and decoded in groups.
bool StripsStandAlone(std::uint16_t compression);

// The tags that make a memory TIFF encode and decode strips as the page.
struct StripLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // of the page
  std::uint16_t bits = 8;
  std::uint16_t samples = 3;
  std::uint16_t compression = COMPRESSION_LZW;
  std::uint16_t predictor = PREDICTOR_NONE;
  std::uint32_t rowsPerStrip = 1;
  std::uint64_t lineBytes = 0;  // stored bytes per line
  // Tiled pages (reading only): the tile size, 0 for strips, and the bytes
  // of one tile's line and of one tile.
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  std::uint64_t tileRowBytes = 0;
  std::uint64_t tileBytes = 0;

  std::uint32_t Strips() const;
  // Strips per group: enough rows that a group's set-up costs little.
  std::uint32_t GroupStrips() const;
  // Rows of the group that starts at `strip`.
  std::uint32_t GroupRows(std::uint32_t strip) const;
  // Bytes that one group in flight holds at most.
  std::uint64_t GroupCost() const;

  // Groups of a page that is read: GroupStrips() strips each, or one row
  // of tiles each.
  std::uint32_t Groups() const;
  std::uint32_t GroupFirstRow(std::uint32_t group) const;
  std::uint32_t GroupEndRow(std::uint32_t group) const;
};

class StripEncodeChunk final : public ChunkPipeline::Chunk {
 public:
  StripEncodeChunk(const StripLayout& layout, std::uint32_t firstStrip);

  std::uint32_t FirstRow() const { return firstStrip_ * layout_.rowsPerStrip; }
  std::uint32_t Rows() const { return rows_; }
  unsigned char* Line(std::uint32_t row) {
    return lines_.data() + (row - FirstRow()) * layout_.lineBytes;
  }

  void Work() override;

  // After Work: appends the strips to `tif` in order.
  bool WriteTo(TIFF* tif) const;

 private:
  const StripLayout& layout_;
  const std::uint32_t firstStrip_;
  const std::uint32_t rows_;
  std::vector<unsigned char> lines_;
  std::vector<unsigned char> encoded_;  // the strips one after another
  std::vector<std::uint64_t> sizes_;
};

// One group of a page's strips, or one row of its tiles, decoded.
class StripDecodeChunk final : public ChunkPipeline::Chunk {
 public:
  StripDecodeChunk(const StripLayout& layout, std::uint32_t group);

  // Reads the group's raw strips or tiles from `tif` (on the reader's
  // thread); false when one is missing, unreadable, runs past the end of
  // the file (`fileBytes` long) or past `maxBytes`, before anything is
  // taken for it.
  bool ReadFrom(TIFF* tif, std::uint64_t fileBytes, std::uint64_t maxBytes);

  std::uint32_t FirstRow() const { return firstRow_; }
  std::uint32_t EndRow() const { return endRow_; }
  const unsigned char* Line(std::uint32_t row) const {
    return lines_.data() + (row - firstRow_) * layout_.lineBytes;
  }

  void Work() override;

 private:
  bool hold(TIFF* tif, std::uint32_t rows);
  bool decode(TIFF* tif);
  void fail(const char* reason);

  const StripLayout& layout_;
  const std::uint32_t group_;
  const std::uint32_t firstRow_;
  const std::uint32_t endRow_;
  std::vector<unsigned char> raw_;
  std::vector<std::uint64_t> sizes_;  // of each strip or tile in raw_
  std::vector<unsigned char> lines_;
  const char* message_ = nullptr;  // the memory TIFF's first error
};

}  // namespace fr::codecs

#endif  // FR_CODECS_TIFFSTRIPS_H
