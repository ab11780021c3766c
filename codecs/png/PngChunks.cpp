// PngChunks.cpp: PNG row filters and one chunk's raw deflate stream.
#include "codecs/png/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fr::codecs {
namespace {

// Filtered rows per chunk: enough for the dictionary's set-up and the sync
// flush to cost little, few enough that an A4 page at 600 DPI makes a few
// hundred chunks to share among the workers.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr std::size_t kDictionaryBytes = 32 * 1024;  // the deflate window
// What zlib's deflate keeps at memory level 8 with a 32 KiB window.
constexpr std::uint64_t kDeflateStateBytes = 268 * 1024;

enum Filter : unsigned char { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

inline unsigned magnitude(unsigned char v) { return v < 128 ? v : 256u - v; }

inline unsigned char paeth(int left, int up, int upLeft) {
  const int pa = std::abs(up - upLeft);
  const int pb = std::abs(left - upLeft);
  const int pc = std::abs(up - upLeft + left - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<unsigned char>(left);
  return static_cast<unsigned char>(pb <= pc ? up : upLeft);
}

// The byte at `i` filtered with `filter`.
inline unsigned char filtered(Filter filter, const unsigned char* row, const unsigned char* prior,
                              std::size_t i, unsigned bpp) {
  const int left = i >= bpp ? row[i - bpp] : 0;
  const int up = prior[i];
  switch (filter) {
    case kNone:
      return row[i];
    case kSub:
      return static_cast<unsigned char>(row[i] - left);
    case kUp:
      return static_cast<unsigned char>(row[i] - up);
    case kAverage:
      return static_cast<unsigned char>(row[i] - ((left + up) >> 1));
    case kPaeth:
      return static_cast<unsigned char>(row[i] - paeth(left, up, i >= bpp ? prior[i - bpp] : 0));
  }
  return row[i];
}

// The sum that decides between filters, given up once it passes `limit`.
template <Filter F>
std::uint64_t filterSum(const unsigned char* row, const unsigned char* prior, std::size_t bytes,
                        unsigned bpp, std::uint64_t limit) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    sum += magnitude(filtered(F, row, prior, i, bpp));
    if (sum > limit) break;
  }
  return sum;
}

}  // namespace

std::uint32_t PngRows::ChunkRows() const {
  const std::size_t rows = (kChunkBytes + rowBytes) / (rowBytes + 1);
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, rows));
}

std::uint32_t PngRows::DictionaryRows() const {
  return static_cast<std::uint32_t>((kDictionaryBytes + rowBytes) / (rowBytes + 1));
}

std::uint64_t PngRows::ChunkCost() const {
  const std::uint64_t rows = ChunkRows() + DictionaryRows() + 1;
  const std::uint64_t filteredBytes = rows * (rowBytes + 1);
  // Raw rows, filtered rows, and output up to the stored size of the rows.
  return rows * rowBytes + 2 * filteredBytes + kDeflateStateBytes;
}

void PngRows::Header(unsigned char out[2]) const {
  // A 32 KiB window, and the level class that zlib itself would write.
  const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (Z_DEFLATED + (7u << 4)) << 8 | levelClass << 6;
  header += 31 - header % 31;
  out[0] = static_cast<unsigned char>(header >> 8);
  out[1] = static_cast<unsigned char>(header & 0xFF);
}

void FilterRow(const PngRows& rows, const unsigned char* row, const unsigned char* prior,
               unsigned char* out) {
  const std::size_t n = rows.rowBytes;
  const unsigned bpp = rows.pixelBytes;
  Filter best = kNone;
  if (rows.filtered) {
    // The least sum wins; on a tie the earlier filter stays.
    std::uint64_t least = filterSum<kNone>(row, prior, n, bpp, UINT64_MAX);
    const std::uint64_t sub = filterSum<kSub>(row, prior, n, bpp, least);
    if (sub < least) least = sub, best = kSub;
    const std::uint64_t up = filterSum<kUp>(row, prior, n, bpp, least);
    if (up < least) least = up, best = kUp;
    const std::uint64_t average = filterSum<kAverage>(row, prior, n, bpp, least);
    if (average < least) least = average, best = kAverage;
    const std::uint64_t paethSum = filterSum<kPaeth>(row, prior, n, bpp, least);
    if (paethSum < least) best = kPaeth;
  }
  out[0] = best;
  for (std::size_t i = 0; i < n; ++i) out[1 + i] = filtered(best, row, prior, i, bpp);
}

PngChunk::PngChunk(const PngRows& rows, std::uint32_t start)
    : rows_(rows),
      first_(start > rows.DictionaryRows() ? start - rows.DictionaryRows() - 1 : 0),
      start_(start),
      end_(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(rows.height, std::uint64_t{start} + rows.ChunkRows()))),
      raw_((end_ - first_) * rows.rowBytes) {}

void PngChunk::Work() {
  const std::size_t stride = rows_.rowBytes + 1;
  // The first raw row only serves as the row above, unless it is the page's.
  const std::uint32_t from = first_ == 0 ? 0 : first_ + 1;
  std::vector<unsigned char> out((end_ - from) * stride);
  const std::vector<unsigned char> zeros(first_ == 0 ? rows_.rowBytes : 0, 0);
  for (std::uint32_t y = from; y < end_; ++y) {
    const unsigned char* prior = y == 0 ? zeros.data() : Row(y - 1);
    FilterRow(rows_, Row(y), prior, out.data() + (y - from) * stride);
  }
  const std::size_t before = (start_ - from) * stride;
  const std::size_t dictionary = std::min(before, kDictionaryBytes);
  const unsigned char* data = out.data() + before;
  filteredBytes_ = out.size() - before;
  adler_ = adler32_z(1, data, filteredBytes_);
  if (!compress(out.data() + before - dictionary, dictionary, data, filteredBytes_)) {
    failed = true;
    if (error.empty()) error = "PNG compression failed";
  }
}

bool PngChunk::compress(const unsigned char* dictionary, std::size_t dictionaryBytes,
                        const unsigned char* data, std::size_t bytes) {
  struct Stream {
    z_stream z{};
    bool open = false;
    ~Stream() {
      if (open) deflateEnd(&z);
    }
  } stream;
  z_stream& z = stream.z;
  // Filtered rows compress best with zlib's filtered strategy; unfiltered
  // bilevel rows with the default one.
  const int strategy = rows_.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  if (deflateInit2(&z, rows_.level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
    error = "out of memory";
    return false;
  }
  stream.open = true;
  bool ok = dictionaryBytes == 0 ||
            deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)) == Z_OK;
  const bool last = end_ == rows_.height;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  deflated_.resize(deflateBound(&z, bytes) + 16);
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(bytes);
  std::size_t used = 0;
  while (ok) {
    if (used == deflated_.size()) deflated_.resize(deflated_.size() * 2);
    z.next_out = deflated_.data() + used;
    z.avail_out = static_cast<uInt>(deflated_.size() - used);
    const int result = deflate(&z, flush);
    used = deflated_.size() - z.avail_out;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) ok = false;
    // A sync flush is complete when it left room in the output.
    if (!last && z.avail_in == 0 && z.avail_out > 0) break;
  }
  deflated_.resize(used);
  return ok;
}

}  // namespace fr::codecs
