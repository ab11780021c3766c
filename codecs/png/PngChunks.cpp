// PngChunks.cpp: PNG row filters and one chunk's raw deflate stream.
#include "codecs/png/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The sum that decides between filters adds up the filtered bytes taken
// as signed: |v| of (signed char) v.
inline unsigned magnitudeOf(int v) {
  const unsigned b = static_cast<unsigned>(v) & 0xFFu;
  return b < 128 ? b : 256u - b;
}

// The sums of all five filters over a row (sums[f] for filter f), in one
// pass without branches that the compiler turns into vector code. The
// first `bpp` bytes have no left neighbour (0, as the filters take it).
void filterSums(const unsigned char* row, const unsigned char* prior, std::size_t bytes,
                unsigned bpp, std::uint64_t sums[5]) {
  for (int f = 0; f < 5; ++f) sums[f] = 0;
  const std::size_t head = std::min<std::size_t>(bpp, bytes);
  for (std::size_t i = 0; i < head; ++i) {
    for (int f = 0; f < 5; ++f)
      sums[f] += magnitude(filtered(static_cast<Filter>(f), row, prior, i, bpp));
  }
  // Blocks short enough for 32-bit sums (at most 128 a byte).
  constexpr std::size_t kBlock = std::size_t{1} << 24;
  for (std::size_t from = head; from < bytes; from += kBlock) {
    const std::size_t to = std::min(bytes, from + kBlock);
    std::uint32_t none = 0, sub = 0, up = 0, average = 0, paethSum = 0;
    for (std::size_t i = from; i < to; ++i) {
      const int x = row[i];
      const int a = row[i - bpp];
      const int b = prior[i];
      const int c = prior[i - bpp];
      const int pa = std::abs(b - c);
      const int pb = std::abs(a - c);
      const int pc = std::abs(b - c + a - c);
      const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      none += magnitudeOf(x);
      sub += magnitudeOf(x - a);
      up += magnitudeOf(x - b);
      average += magnitudeOf(x - ((a + b) >> 1));
      paethSum += magnitudeOf(x - predicted);
    }
    sums[kNone] += none;
    sums[kSub] += sub;
    sums[kUp] += up;
    sums[kAverage] += average;
    sums[kPaeth] += paethSum;
  }
}

// Writes `bytes` bytes of `row` filtered with F to `out`.
template <Filter F>
void filterInto(const unsigned char* row, const unsigned char* prior, std::size_t bytes,
                unsigned bpp, unsigned char* out) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = filtered(F, row, prior, i, bpp);
}

// Whether filtered rows are noise, as a scanner's sensor leaves on paper:
// their first kProbeBytes, coded with runs and Huffman codes alone
// (Z_RLE), shrink to no less than half. Matches then find little: such
// rows come out as small with Z_RLE as with the filtered strategy's match
// search at any level, which costs several times as long. From the rows'
// bytes alone, so the choice is the same whatever the threads.
constexpr std::size_t kProbeBytes = 64 * 1024;

bool looksLikeNoise(const unsigned char* data, std::size_t bytes) {
  const std::size_t probe = std::min(bytes, kProbeBytes);
  z_stream z{};
  if (probe == 0 || deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return false;
  std::vector<unsigned char> out(deflateBound(&z, probe));
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(probe);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  const std::size_t coded = z.total_out;
  deflateEnd(&z);
  return done && 2 * coded >= probe;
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
    std::uint64_t sums[5];
    filterSums(row, prior, n, bpp, sums);
    for (int f = kSub; f <= kPaeth; ++f) {
      if (sums[f] < sums[best]) best = static_cast<Filter>(f);
    }
  }
  out[0] = best;
  switch (best) {
    case kNone:
      std::memcpy(out + 1, row, n);
      break;
    case kSub:
      filterInto<kSub>(row, prior, n, bpp, out + 1);
      break;
    case kUp:
      filterInto<kUp>(row, prior, n, bpp, out + 1);
      break;
    case kAverage:
      filterInto<kAverage>(row, prior, n, bpp, out + 1);
      break;
    case kPaeth:
      filterInto<kPaeth>(row, prior, n, bpp, out + 1);
      break;
  }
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
  // Filtered rows compress best with zlib's filtered strategy, unless they
  // are noise; unfiltered bilevel rows with the default strategy.
  const int strategy = !rows_.filtered                                  ? Z_DEFAULT_STRATEGY
                       : rows_.level > 0 && looksLikeNoise(data, bytes) ? Z_RLE
                                                                        : Z_FILTERED;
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
