// PngChunks.h: the image data of a PNG page as independent chunks of rows,
// each filtered and compressed on its own task, that join into one valid
// zlib stream. For PngWriter.cpp only.
//
// Each chunk is a raw deflate stream that ends on a byte boundary with a
// sync flush (the last chunk with the final block), primed with the last
// 32 KiB of the previous rows' filtered bytes as its dictionary, so the
// ratio stays close to one stream's. The zlib header goes before the first
// chunk and the Adler-32 of the filtered bytes, combined from the chunks'
// own, after the last. A chunk recomputes the filtered rows of its
// dictionary from the raw rows before it, so no chunk waits for another.
//
// Chunk boundaries follow from the line size alone, never from the number
// of workers, so the file is byte for byte the same for every job count.
//
// Thread safety: a chunk is filled by the writer's thread, then worked on
// by one task, then read back by the writer's thread.
#ifndef FR_CODECS_PNGCHUNKS_H
#define FR_CODECS_PNGCHUNKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/internal/ChunkPipeline.h"

namespace fr::codecs {

// The rows of one page. `pixelBytes` is the filter's unit (3 for RGB, 1 for
// gray); `filtered` false writes every row with filter None (bilevel pages,
// as PNG writers do for depths below 8).
struct PngRows {
  std::size_t rowBytes = 0;
  unsigned pixelBytes = 1;
  bool filtered = true;
  int level = 6;  // zlib level 0..9
  std::uint32_t height = 0;

  // Rows of one chunk, and rows before a chunk whose filtered bytes make up
  // its dictionary (at least 32 KiB of them).
  std::uint32_t ChunkRows() const;
  std::uint32_t DictionaryRows() const;
  // Bytes one chunk in flight holds at most (rows, filtered rows, output
  // and the compressor's state).
  std::uint64_t ChunkCost() const;
  // The two bytes that open the zlib stream.
  void Header(unsigned char out[2]) const;
};

// Writes the filter type byte and the filtered bytes of `row` to `out`
// (rowBytes + 1 bytes), choosing per row the filter whose output has the
// least sum of absolute values taken as signed bytes. `prior` is the row
// above (all zero for the first row).
void FilterRow(const PngRows& rows, const unsigned char* row, const unsigned char* prior,
               unsigned char* out);

class PngChunk final : public ChunkPipeline::Chunk {
 public:
  PngChunk(const PngRows& rows, std::uint32_t start);

  // Rows [First(), End()) are held in `raw`, the chunk's own from Start().
  std::uint32_t First() const { return first_; }
  std::uint32_t Start() const { return start_; }
  std::uint32_t End() const { return end_; }
  unsigned char* Row(std::uint32_t y) { return raw_.data() + (y - first_) * rows_.rowBytes; }
  const unsigned char* Row(std::uint32_t y) const {
    return raw_.data() + (y - first_) * rows_.rowBytes;
  }

  void Work() override;

  // After Work: the deflate bytes, and the Adler-32 and length of the
  // filtered bytes they hold.
  const std::vector<unsigned char>& Deflated() const { return deflated_; }
  unsigned long Adler() const { return adler_; }
  std::uint64_t FilteredBytes() const { return filteredBytes_; }

 private:
  bool compress(const unsigned char* dictionary, std::size_t dictionaryBytes,
                const unsigned char* data, std::size_t bytes);

  const PngRows& rows_;
  const std::uint32_t first_;
  const std::uint32_t start_;
  const std::uint32_t end_;
  std::vector<unsigned char> raw_;
  std::vector<unsigned char> deflated_;
  unsigned long adler_ = 1;
  std::uint64_t filteredBytes_ = 0;
};

}  // namespace fr::codecs

#endif  // FR_CODECS_PNGCHUNKS_H
