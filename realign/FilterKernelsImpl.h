// FilterKernelsImpl.h: the bodies of the kernels of FilterKernels.h.
//
// Included by one file per instruction set, each compiled with its own
// target flags, inside its own namespace. FR_FILTER_KERNEL_LEVEL picks the
// instructions: 0 plain C++, 1 SSE2, 2 AVX2 (no FMA; nothing here
// multiplies doubles). Every level computes the same integers.
//
// REQUIRES before inclusion: FR_FILTER_KERNEL_NAMESPACE names the
// version's namespace (inside fr::realign), FR_FILTER_KERNEL_NAME its name
// for people, FR_FILTER_KERNEL_LEVEL its level (and the compiler the
// matching target). Defines FR_FILTER_KERNEL_NAMESPACE::kKernels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if FR_FILTER_KERNEL_LEVEL >= 1
#include <emmintrin.h>
#endif
#if FR_FILTER_KERNEL_LEVEL >= 2
#include <immintrin.h>
#endif

#include "realign/FilterKernels.h"

namespace fr::realign::FR_FILTER_KERNEL_NAMESPACE {
namespace {

// The plain loops, which the vector versions also run over the pixels
// their vectors leave at a line's end.

template <typename Value>
void lineIQPlain(const Value* p, std::uint32_t count, std::int32_t* i, std::int32_t* q) {
  for (std::uint32_t x = 0; x < count; ++x, p += 3) {
    const std::int32_t r = p[0], g = p[1], b = p[2];
    i[x] = 596 * r - 274 * g - 322 * b;
    q[x] = 211 * r - 523 * g + 312 * b;
  }
}

void addPlain(std::int32_t* sums, const std::int32_t* values, std::uint32_t count) {
  for (std::uint32_t x = 0; x < count; ++x) sums[x] += values[x];
}

void subtractPlain(std::int32_t* sums, const std::int32_t* values, std::uint32_t count) {
  for (std::uint32_t x = 0; x < count; ++x) sums[x] -= values[x];
}

void movePlain(std::int32_t* sums, const std::int32_t* enter, const std::int32_t* leave,
               std::uint32_t count) {
  for (std::uint32_t x = 0; x < count; ++x) sums[x] += enter[x] - leave[x];
}

// Continues prefix (whose element 0 is already set) from x = from.
void prefixPlain(const std::int32_t* values, std::uint32_t from, std::uint32_t count,
                 std::int64_t* prefix) {
  for (std::uint32_t x = from; x < count; ++x) prefix[x + 1] = prefix[x] + values[x];
}

inline std::int32_t chromaOf(std::int32_t i, std::int32_t q) {
  return (i < 0 ? -i : i) + (q < 0 ? -q : q);
}

// Keeps, in place, the columns whose luma is below the limit; the chroma
// test has passed them already.
template <typename Value>
std::uint32_t keepDark(const Value* line, std::uint32_t* columns, std::uint32_t n,
                       std::int32_t lumaLimit) {
  std::uint32_t kept = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const Value* p = line + 3 * static_cast<std::size_t>(columns[k]);
    const std::int32_t r = p[0], g = p[1], b = p[2];
    columns[kept] = columns[k];
    kept += 299 * r + 587 * g + 114 * b < lumaLimit ? 1 : 0;
  }
  return kept;
}

template <typename Value>
void leastPlain(const Value* const* lines, std::uint32_t count, std::uint32_t first,
                std::uint32_t pixels, std::int32_t* least) {
  Value m[3] = {static_cast<Value>(~Value{0}), static_cast<Value>(~Value{0}),
                static_cast<Value>(~Value{0})};
  for (std::uint32_t l = 0; l < count; ++l) {
    const Value* p = lines[l] + 3 * std::size_t{first};
    for (std::uint32_t k = 0; k < pixels; ++k, p += 3) {
      for (int c = 0; c < 3; ++c) m[c] = p[c] < m[c] ? p[c] : m[c];
    }
  }
  for (int c = 0; c < 3; ++c) least[c] = m[c];
}

std::uint32_t chromaPlain(const std::int32_t* i, const std::int32_t* q, std::uint32_t from,
                          std::uint32_t count, std::int32_t chromaLimit, std::uint32_t* columns) {
  std::uint32_t n = 0;
  for (std::uint32_t x = from; x < count; ++x) {
    columns[n] = x;
    n += chromaOf(i[x], q[x]) > chromaLimit ? 1 : 0;
  }
  return n;
}

#if FR_FILTER_KERNEL_LEVEL >= 2

using Vector = __m256i;
constexpr std::uint32_t kLanes = 8;  // 32-bit lanes a vector
inline Vector loadLanes(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void storeLanes(std::int32_t* p, Vector v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline Vector addLanes(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
inline Vector subtractLanes(Vector a, Vector b) { return _mm256_sub_epi32(a, b); }
inline Vector absoluteLanes(Vector v) { return _mm256_abs_epi32(v); }
inline std::uint32_t greaterBits(Vector a, Vector b) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(a, b))));
}
inline Vector splatLanes(std::int32_t v) { return _mm256_set1_epi32(v); }

#elif FR_FILTER_KERNEL_LEVEL >= 1

using Vector = __m128i;
constexpr std::uint32_t kLanes = 4;
inline Vector loadLanes(const std::int32_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeLanes(std::int32_t* p, Vector v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline Vector addLanes(Vector a, Vector b) { return _mm_add_epi32(a, b); }
inline Vector subtractLanes(Vector a, Vector b) { return _mm_sub_epi32(a, b); }
inline Vector absoluteLanes(Vector v) {  // SSE2 has no abs of 32-bit lanes
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}
inline std::uint32_t greaterBits(Vector a, Vector b) {
  return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a, b))));
}
inline Vector splatLanes(std::int32_t v) { return _mm_set1_epi32(v); }

#endif

#if FR_FILTER_KERNEL_LEVEL >= 1

// A pair of 16-bit factors in each 32-bit lane, low first, for madd.
inline std::int32_t factorPair(int lo, int hi) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(hi) << 16) |
                                   (static_cast<std::uint32_t>(lo) & 0xFFFFu));
}

void add(std::int32_t* sums, const std::int32_t* values, std::uint32_t count) {
  std::uint32_t x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    storeLanes(sums + x, addLanes(loadLanes(sums + x), loadLanes(values + x)));
  }
  addPlain(sums + x, values + x, count - x);
}

void subtract(std::int32_t* sums, const std::int32_t* values, std::uint32_t count) {
  std::uint32_t x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    storeLanes(sums + x, subtractLanes(loadLanes(sums + x), loadLanes(values + x)));
  }
  subtractPlain(sums + x, values + x, count - x);
}

void move(std::int32_t* sums, const std::int32_t* enter, const std::int32_t* leave,
          std::uint32_t count) {
  std::uint32_t x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    const Vector change = subtractLanes(loadLanes(enter + x), loadLanes(leave + x));
    storeLanes(sums + x, addLanes(loadLanes(sums + x), change));
  }
  movePlain(sums + x, enter + x, leave + x, count - x);
}

// The columns whose chroma passes, a vector of lanes at a time: most of a
// page (paper, ink) has none, and a vector without one costs a compare.
std::uint32_t chroma(const std::int32_t* i, const std::int32_t* q, std::uint32_t count,
                     std::int32_t chromaLimit, std::uint32_t* columns) {
  const Vector limit = splatLanes(chromaLimit);
  std::uint32_t n = 0, x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    const Vector c = addLanes(absoluteLanes(loadLanes(i + x)), absoluteLanes(loadLanes(q + x)));
    std::uint32_t bits = greaterBits(c, limit);
    while (bits != 0) {
      columns[n++] = x + static_cast<std::uint32_t>(__builtin_ctz(bits));
      bits &= bits - 1;
    }
  }
  return n + chromaPlain(i, q, x, count, chromaLimit, columns + n);
}

// The least of each channel from the minima of a box's loads in bytes 0
// to 14 (byte k is channel k % 3): bytes 0 to 2 take bytes 3 to 14.
inline void leastOf15(__m128i all, std::int32_t* least) {
  __m128i m = _mm_min_epu8(all, _mm_srli_si128(all, 3));
  m = _mm_min_epu8(m, _mm_srli_si128(m, 6));
  m = _mm_min_epu8(m, _mm_srli_si128(all, 12));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
  for (int c = 0; c < 3; ++c) least[c] = static_cast<std::int32_t>((low >> (8 * c)) & 0xFFu);
}

// 0 then 255: from kPast + 32 - n, n bytes of 0 and the rest 255.
alignas(32) constexpr std::uint8_t kPast[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

#if FR_FILTER_KERNEL_LEVEL >= 2

// The box's lines are read 10 pixels (30 bytes of a 32-byte load) at a
// time, so that byte k of every load is channel k % 3; bytes past the box
// count as 255. The minima over the lines, over the loads, over the two
// halves of a load and over the 5 pixels of a half leave each channel's
// least.
void least8(const std::uint8_t* const* lines, std::uint32_t count, std::uint32_t first,
            std::uint32_t pixels, std::int32_t* least) {
  const std::size_t begin = 3 * std::size_t{first}, bytes = 3 * std::size_t{pixels};
  __m256i all = _mm256_set1_epi8(-1);
  for (std::size_t at = 0; at < bytes; at += 30) {
    const std::size_t valid = bytes - at < 30 ? bytes - at : 30;
    const __m256i past = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPast + 32 - valid));
    __m256i m = _mm256_set1_epi8(-1);
    for (std::uint32_t l = 0; l < count; ++l) {
      m = _mm256_min_epu8(
          m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[l] + begin + at)));
    }
    all = _mm256_min_epu8(all, _mm256_or_si256(m, past));
  }
  const __m128i low = _mm256_castsi256_si128(all), high = _mm256_extracti128_si256(all, 1);
  // Bytes 15 to 29 of the load beside bytes 0 to 14.
  leastOf15(_mm_min_epu8(low, _mm_alignr_epi8(high, low, 15)), least);
}

#else

// The box's lines are read 5 pixels (15 bytes of a 16-byte load) at a
// time, so that byte k of every load is channel k % 3; bytes past the box
// count as 255. The minima over the lines, then over the loads, then over
// the 5 pixels of a load leave each channel's least.
void least8(const std::uint8_t* const* lines, std::uint32_t count, std::uint32_t first,
            std::uint32_t pixels, std::int32_t* least) {
  const std::size_t begin = 3 * std::size_t{first}, bytes = 3 * std::size_t{pixels};
  __m128i all = _mm_set1_epi8(-1);
  for (std::size_t at = 0; at < bytes; at += 15) {
    const std::size_t valid = bytes - at < 15 ? bytes - at : 15;
    const __m128i past = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPast + 32 - valid));
    __m128i m = _mm_set1_epi8(-1);
    for (std::uint32_t l = 0; l < count; ++l) {
      m = _mm_min_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[l] + begin + at)));
    }
    all = _mm_min_epu8(all, _mm_or_si128(m, past));
  }
  leastOf15(all, least);
}

#endif

// The least of two 16-bit lanes: SSE2 has no unsigned 16-bit minimum, but
// a less what a exceeds b by is one.
inline __m128i min16(__m128i a, __m128i b) {
#if FR_FILTER_KERNEL_LEVEL >= 2
  return _mm_min_epu16(a, b);
#else
  return _mm_sub_epi16(a, _mm_subs_epu16(a, b));
#endif
}

// Lines of 16-bit samples: 5 pixels (15 samples of two 16-byte loads) at a
// time, so that sample k of every pair of loads is channel k % 3; samples
// past the box count as 65535. The minima over the lines and the loads,
// then over the 5 pixels of a pair (samples 3 to 14 shifted onto 0 to 2),
// leave each channel's least.
void least16(const std::uint16_t* const* lines, std::uint32_t count, std::uint32_t first,
             std::uint32_t pixels, std::int32_t* least) {
  const std::size_t begin = 3 * std::size_t{first}, samples = 3 * std::size_t{pixels};
  __m128i low = _mm_set1_epi8(-1), high = low;  // samples 0 to 7 and 8 to 15 of the loads
  for (std::size_t at = 0; at < samples; at += 15) {
    const std::size_t valid = samples - at < 15 ? samples - at : 15;
    // 0 then 0xFFFF: kPast read two bytes a sample.
    const std::uint8_t* past = kPast + 32 - 2 * valid;
    __m128i a = _mm_set1_epi8(-1), b = a;
    for (std::uint32_t l = 0; l < count; ++l) {
      const std::uint16_t* p = lines[l] + begin + at;
      a = min16(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      b = min16(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
    }
    low = min16(low, _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(past))));
    high =
        min16(high, _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(past + 16))));
  }
  // Samples 3 to 10, 6 to 13, 9 to 15 and 12 to 15 brought down to 0.
  const __m128i s3 = _mm_or_si128(_mm_srli_si128(low, 6), _mm_slli_si128(high, 10));
  const __m128i s6 = _mm_or_si128(_mm_srli_si128(low, 12), _mm_slli_si128(high, 4));
  const __m128i m =
      min16(min16(low, s3), min16(s6, min16(_mm_srli_si128(high, 2), _mm_srli_si128(high, 8))));
  alignas(16) std::uint16_t out[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(out), m);
  for (int c = 0; c < 3; ++c) least[c] = out[c];
}

#endif

#if FR_FILTER_KERNEL_LEVEL >= 2

// Eight pixels at a time: two 16-byte loads (12 bytes of each used) spread
// into 32-bit lanes as (red, green) and (blue, 0) pairs of 16-bit values,
// whose multiply-adds give I and Q.
void lineIQ8(const std::uint8_t* line, std::uint32_t count, std::int32_t* i, std::int32_t* q) {
  const __m256i rgOrder = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                           0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i bOrder =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1,
                       5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256i iRG = _mm256_set1_epi32(factorPair(596, -274));
  const __m256i iB = _mm256_set1_epi32(factorPair(-322, 0));
  const __m256i qRG = _mm256_set1_epi32(factorPair(211, -523));
  const __m256i qB = _mm256_set1_epi32(factorPair(312, 0));
  std::uint32_t x = 0;
  // The second load reads 16 bytes from pixel x + 4: up to byte 3x + 27.
  for (; 3 * std::size_t{x} + 28 <= 3 * std::size_t{count}; x += 8) {
    const std::uint8_t* p = line + 3 * std::size_t{x};
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i rg = _mm256_shuffle_epi8(v, rgOrder);
    const __m256i b = _mm256_shuffle_epi8(v, bOrder);
    storeLanes(i + x, _mm256_add_epi32(_mm256_madd_epi16(rg, iRG), _mm256_madd_epi16(b, iB)));
    storeLanes(q + x, _mm256_add_epi32(_mm256_madd_epi16(rg, qRG), _mm256_madd_epi16(b, qB)));
  }
  lineIQPlain(line + 3 * std::size_t{x}, count - x, i + x, q + x);
}

// The running sums of four values in 64-bit lanes, from zero.
inline __m256i prefix4(__m128i values) {
  __m256i v = _mm256_cvtepi32_epi64(values);
  v = _mm256_add_epi64(v, _mm256_slli_si256(v, 8));       // within each 128-bit half
  const __m256i low = _mm256_permute4x64_epi64(v, 0x55);  // the lower half's sum everywhere
  return _mm256_add_epi64(v, _mm256_blend_epi32(_mm256_setzero_si256(), low, 0xF0));
}

// Eight values a step: their own running sums do not wait for the total
// so far, which only adds to them, so the chain from step to step is one
// addition.
void prefixSums(const std::int32_t* values, std::uint32_t count, std::int64_t* prefix) {
  prefix[0] = 0;
  __m256i total = _mm256_setzero_si256();
  std::uint32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i a = prefix4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x)));
    __m256i b = prefix4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x + 4)));
    b = _mm256_add_epi64(b, _mm256_permute4x64_epi64(a, 0xFF));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x + 1), _mm256_add_epi64(a, total));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix + x + 5), _mm256_add_epi64(b, total));
    total = _mm256_add_epi64(total, _mm256_permute4x64_epi64(b, 0xFF));
  }
  prefixPlain(values, x, count, prefix);
}

#elif FR_FILTER_KERNEL_LEVEL >= 1

// Four pixels at a time, one a 32-bit lane (from four 4-byte loads, the
// first three bytes used): (red, green) and (blue, 0) pairs of 16-bit
// values, whose multiply-adds give I and Q.
void lineIQ8(const std::uint8_t* line, std::uint32_t count, std::int32_t* i, std::int32_t* q) {
  const __m128i iRG = _mm_set1_epi32(factorPair(596, -274));
  const __m128i iB = _mm_set1_epi32(factorPair(-322, 0));
  const __m128i qRG = _mm_set1_epi32(factorPair(211, -523));
  const __m128i qB = _mm_set1_epi32(factorPair(312, 0));
  const __m128i lowByte = _mm_set1_epi32(0xFF), secondByte = _mm_set1_epi32(0xFF00);
  std::uint32_t x = 0;
  // The last load reads 4 bytes from pixel x + 3: up to byte 3x + 12.
  for (; 3 * std::size_t{x} + 13 <= 3 * std::size_t{count}; x += 4) {
    const std::uint8_t* p = line + 3 * std::size_t{x};
    std::int32_t words[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&words[k], p + 3 * k, 4);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i rg =
        _mm_or_si128(_mm_and_si128(v, lowByte), _mm_slli_epi32(_mm_and_si128(v, secondByte), 8));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), lowByte);
    storeLanes(i + x, _mm_add_epi32(_mm_madd_epi16(rg, iRG), _mm_madd_epi16(b, iB)));
    storeLanes(q + x, _mm_add_epi32(_mm_madd_epi16(rg, qRG), _mm_madd_epi16(b, qB)));
  }
  lineIQPlain(line + 3 * std::size_t{x}, count - x, i + x, q + x);
}

// Four values a step: their own running sums (two 64-bit lanes a
// vector) do not wait for the total so far, which only adds to them.
void prefixSums(const std::int32_t* values, std::uint32_t count, std::int64_t* prefix) {
  prefix[0] = 0;
  __m128i total = _mm_setzero_si128();
  std::uint32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + x));
    const __m128i sign = _mm_srai_epi32(v, 31);  // sign-extended to 64 bits
    __m128i a = _mm_unpacklo_epi32(v, sign), b = _mm_unpackhi_epi32(v, sign);
    a = _mm_add_epi64(a, _mm_slli_si128(a, 8));
    b = _mm_add_epi64(b, _mm_slli_si128(b, 8));
    b = _mm_add_epi64(b, _mm_unpackhi_epi64(a, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + x + 1), _mm_add_epi64(a, total));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix + x + 3), _mm_add_epi64(b, total));
    total = _mm_add_epi64(total, _mm_unpackhi_epi64(b, b));
  }
  prefixPlain(values, x, count, prefix);
}

#else

void lineIQ8(const std::uint8_t* line, std::uint32_t count, std::int32_t* i, std::int32_t* q) {
  lineIQPlain(line, count, i, q);
}

void add(std::int32_t* sums, const std::int32_t* values, std::uint32_t count) {
  addPlain(sums, values, count);
}

void subtract(std::int32_t* sums, const std::int32_t* values, std::uint32_t count) {
  subtractPlain(sums, values, count);
}

void move(std::int32_t* sums, const std::int32_t* enter, const std::int32_t* leave,
          std::uint32_t count) {
  movePlain(sums, enter, leave, count);
}

void prefixSums(const std::int32_t* values, std::uint32_t count, std::int64_t* prefix) {
  prefix[0] = 0;
  prefixPlain(values, 0, count, prefix);
}

std::uint32_t chroma(const std::int32_t* i, const std::int32_t* q, std::uint32_t count,
                     std::int32_t chromaLimit, std::uint32_t* columns) {
  return chromaPlain(i, q, 0, count, chromaLimit, columns);
}

void least8(const std::uint8_t* const* lines, std::uint32_t count, std::uint32_t first,
            std::uint32_t pixels, std::int32_t* least) {
  leastPlain(lines, count, first, pixels, least);
}

void least16(const std::uint16_t* const* lines, std::uint32_t count, std::uint32_t first,
             std::uint32_t pixels, std::int32_t* least) {
  leastPlain(lines, count, first, pixels, least);
}

#endif

void lineIQ16(const std::uint16_t* line, std::uint32_t count, std::int32_t* i, std::int32_t* q) {
  lineIQPlain(line, count, i, q);
}

template <typename Value>
std::uint32_t candidates(const Value* line, const std::int32_t* i, const std::int32_t* q,
                         std::uint32_t count, std::int32_t lumaLimit, std::int32_t chromaLimit,
                         std::uint32_t* columns) {
  return keepDark(line, columns, chroma(i, q, count, chromaLimit, columns), lumaLimit);
}

}  // namespace

extern const FilterKernels kKernels;
const FilterKernels kKernels = {
    FR_FILTER_KERNEL_NAME,
    lineIQ8,
    lineIQ16,
    add,
    subtract,
    move,
    prefixSums,
    candidates<std::uint8_t>,
    candidates<std::uint16_t>,
    least8,
    least16,
};

}  // namespace fr::realign::FR_FILTER_KERNEL_NAMESPACE
