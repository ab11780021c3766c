// FringeKernelsImpl.h: the bodies of the kernels of FringeKernels.h.
//
// Included by one file per instruction set, each compiled with its own
// target flags, inside its own namespace; the code takes the widest
// instructions that the file's target has (__AVX2__, __SSE2__, or none).
// Every version performs the same double operations as ToYIQ, in its order,
// and truncates as the rule does, so all give the same bytes.
//
// REQUIRES before inclusion: FR_KERNEL_NAMESPACE names the version's
// namespace (inside fr::engine) and FR_KERNEL_NAME its name for people.
// Defines FR_KERNEL_NAMESPACE::kKernels.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "engine/FringeKernels.h"
#include "engine/MedianNetworks.h"
#include "engine/YiqTables.h"

namespace fr {
namespace engine {
namespace FR_KERNEL_NAMESPACE {
namespace {

using fr::engine::WindowShape;

// The candidate test of the rule in integers: 1000 times luma and chroma,
// exact (see FringeKernels.h; the tests check every colour).
inline bool isCandidate(const unsigned char* p) {
  const int r = p[0], g = p[1], b = p[2];
  const int s = 299 * r + 587 * g + 114 * b;
  const int i = 596 * r - 274 * g - 322 * b;
  const int q = 211 * r - 523 * g + 312 * b;
  // Both comparisons, and no branch between them.
  return (s < 254000) & ((i < 0 ? -i : i) + (q < 0 ? -q : q) > 10000);
}

inline unsigned int findScalar(const unsigned char* bytes, unsigned int x, unsigned int end,
                               unsigned int* columns) {
  unsigned int n = 0;
  for (; x < end; ++x) {
    columns[n] = x;
    n += isCandidate(bytes + 3 * static_cast<std::size_t>(x));
  }
  return n;
}

// Whether a pixel can pass the candidate test at all: no colour whose
// channels spread over 12 byte values or fewer is a candidate (the tests
// check every colour), and most of a page is paper or ink, where whole
// runs of pixels whose neighbouring bytes differ by at most 6 (so
// |r - g| and |g - b| at most 6, the spread at most 12) are turned away.
constexpr int kNeutralSpread = 12;

#if defined(__AVX2__)

// For each mask of eight pixels' verdicts: the set bits' positions in
// order, then zeros, and their number.
struct PackedOrder {
  std::uint8_t order[256][8];
  std::uint8_t count[256];
};

constexpr PackedOrder packedOrder() {
  PackedOrder p{};
  for (unsigned int mask = 0; mask < 256; ++mask) {
    unsigned int n = 0;
    for (unsigned int bit = 0; bit < 8; ++bit) {
      if ((mask >> bit) & 1u) p.order[mask][n++] = static_cast<std::uint8_t>(bit);
    }
    p.count[mask] = static_cast<std::uint8_t>(n);
  }
  return p;
}

constexpr PackedOrder kPacked = packedOrder();

// Eight pixels at a time: two 16-byte loads, 12 bytes of each used, spread
// into 32-bit lanes as (red, green) and (blue, 0) pairs of 16-bit values,
// whose multiply-adds give the three sums.
unsigned int findCandidates(const unsigned char* bytes, unsigned int begin, unsigned int end,
                            unsigned int lineEnd, unsigned int* columns, unsigned char* copy) {
  const __m256i rgMask = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,
                                          0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
  const __m256i bMask =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2, -1, -1, -1,
                       5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const auto pair = [](int lo, int hi) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(hi) << 16) |
                                              (static_cast<std::uint32_t>(lo) & 0xFFFFu)));
  };
  const __m256i sRG = pair(299, 587), sB = pair(114, 0);
  const __m256i iRG = pair(596, -274), iB = pair(-322, 0);
  const __m256i qRG = pair(211, -523), qB = pair(312, 0);
  const __m256i lumaLimit = _mm256_set1_epi32(254000), chromaLimit = _mm256_set1_epi32(10000);
  const __m256i neutralStep = _mm256_set1_epi8(kNeutralSpread / 2);
  unsigned int n = 0;
  unsigned int x = begin;
  // The neutral test reads 32 bytes from byte 1 of pixel x: up to pixel
  // x + 10; the sums read less.
  for (; x + 8 <= end && 3 * static_cast<std::size_t>(x) + 33 <= 3 * std::size_t{lineEnd}; x += 8) {
    const unsigned char* p = bytes + 3 * static_cast<std::size_t>(x);
    // Paper and ink: the 24 bytes of the eight pixels differ from their
    // successors by at most 6, so no pixel is a candidate.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // The copy takes the 32 bytes as they are: the eight pixels' and the
    // source bytes of the next ones, all within the line.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy + 3 * static_cast<std::size_t>(x)), a);
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(a, next), _mm256_subs_epu8(next, a));
    const __m256i calm =
        _mm256_cmpeq_epi8(_mm256_subs_epu8(diff, neutralStep), _mm256_setzero_si256());
    if ((static_cast<unsigned int>(_mm256_movemask_epi8(calm)) & 0x7FFFFFu) == 0x7FFFFFu) continue;
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i rg = _mm256_shuffle_epi8(v, rgMask);
    const __m256i b = _mm256_shuffle_epi8(v, bMask);
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(rg, sRG), _mm256_madd_epi16(b, sB));
    const __m256i i = _mm256_add_epi32(_mm256_madd_epi16(rg, iRG), _mm256_madd_epi16(b, iB));
    const __m256i q = _mm256_add_epi32(_mm256_madd_epi16(rg, qRG), _mm256_madd_epi16(b, qB));
    const __m256i c = _mm256_add_epi32(_mm256_abs_epi32(i), _mm256_abs_epi32(q));
    const __m256i hit =
        _mm256_and_si256(_mm256_cmpgt_epi32(lumaLimit, s), _mm256_cmpgt_epi32(c, chromaLimit));
    const unsigned int mask =
        static_cast<unsigned int>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
    // The candidates' columns packed to the front of eight and stored at
    // once, without a branch per candidate: n <= x - begin, so the eight
    // entries end within the end - begin that columns holds.
    const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPacked.order[mask]));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(columns + n),
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)), _mm256_cvtepu8_epi32(order)));
    n += kPacked.count[mask];
  }
  if (x < end) {
    std::memcpy(copy + 3 * static_cast<std::size_t>(x), bytes + 3 * static_cast<std::size_t>(x),
                3 * static_cast<std::size_t>(end - x));
  }
  return n + findScalar(bytes, x, end, columns + n);
}

#else

constexpr unsigned int kBlockPixels = 5;

#if defined(__SSE2__)
// REQUIRES: 16 bytes readable at p (the 15 of the block and one more).
inline bool neutralBlock(const unsigned char* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  const __m128i over = _mm_subs_epu8(diff, _mm_set1_epi8(kNeutralSpread / 2));
  const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
  return (zero & 0x7FFF) == 0x7FFF;  // bytes 0 to 14 against their successors
}

// The candidate test of four pixels at once, one a 32-bit lane (from four
// 4-byte loads, the first three bytes used): (red, green) and (blue, 0)
// pairs of 16-bit values, whose multiply-adds give the three sums. Bit k
// of the result: pixel k is a candidate. REQUIRES: 13 bytes readable at p.
inline unsigned int candidates4(const unsigned char* p) {
  std::uint32_t words[4];
  for (int k = 0; k < 4; ++k) std::memcpy(&words[k], p + 3 * k, 4);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
  const __m128i rg = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0xFF)),
                                  _mm_slli_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFF00)), 8));
  const __m128i b = _mm_and_si128(_mm_srli_epi32(v, 16), _mm_set1_epi32(0xFF));
  const auto pair = [](int lo, int hi) {
    return _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(hi) << 16) |
                                           (static_cast<std::uint32_t>(lo) & 0xFFFFu)));
  };
  const __m128i s =
      _mm_add_epi32(_mm_madd_epi16(rg, pair(299, 587)), _mm_madd_epi16(b, pair(114, 0)));
  const __m128i i =
      _mm_add_epi32(_mm_madd_epi16(rg, pair(596, -274)), _mm_madd_epi16(b, pair(-322, 0)));
  const __m128i q =
      _mm_add_epi32(_mm_madd_epi16(rg, pair(211, -523)), _mm_madd_epi16(b, pair(312, 0)));
  const auto absolute = [](__m128i x) {
    const __m128i sign = _mm_srai_epi32(x, 31);
    return _mm_sub_epi32(_mm_xor_si128(x, sign), sign);
  };
  const __m128i c = _mm_add_epi32(absolute(i), absolute(q));
  const __m128i hit = _mm_and_si128(_mm_cmpgt_epi32(_mm_set1_epi32(254000), s),
                                    _mm_cmpgt_epi32(c, _mm_set1_epi32(10000)));
  return static_cast<unsigned int>(_mm_movemask_ps(_mm_castsi128_ps(hit)));
}
#else
inline bool neutralBlock(const unsigned char* p) {
  for (int j = 0; j < 15; ++j) {
    const int d = p[j] - p[j + 1];
    if ((d < 0 ? -d : d) > kNeutralSpread / 2) return false;
  }
  return true;
}
#endif

unsigned int findCandidates(const unsigned char* bytes, unsigned int begin, unsigned int end,
                            unsigned int lineEnd, unsigned int* columns, unsigned char* copy) {
  // The copy first: the test then reads the bytes from the first level of
  // the cache.
  if (begin < end) {
    std::memcpy(copy + 3 * static_cast<std::size_t>(begin),
                bytes + 3 * static_cast<std::size_t>(begin),
                3 * static_cast<std::size_t>(end - begin));
  }
  unsigned int n = 0;
  unsigned int x = begin;
  // Block by block: a neutral block is passed over, the pixels of any other
  // are tested one by one.
  for (; x + kBlockPixels <= end; x += kBlockPixels) {
    const unsigned char* p = bytes + 3 * static_cast<std::size_t>(x);
    const bool readable = 3 * (x + kBlockPixels) + 1 <= 3 * lineEnd;
    if (readable && neutralBlock(p)) continue;
#if defined(__SSE2__)
    if (readable) {  // pixels 0 to 3 of the block, then pixel 4
      const unsigned int bits = candidates4(p) | (isCandidate(p + 12) ? 16u : 0u);
      // Without a branch per candidate (n <= x - begin: the five entries
      // end within the end - begin that columns holds).
      for (unsigned int k = 0; k < kBlockPixels; ++k) {
        columns[n] = x + k;
        n += (bits >> k) & 1u;
      }
      continue;
    }
#endif
    for (unsigned int k = 0; k < kBlockPixels; ++k) {
      columns[n] = x + k;
      n += isCandidate(p + 3 * k);
    }
  }
  // The last few pixels: none is a candidate when the block that ends with
  // them is neutral.
  if (x < end && end >= kBlockPixels && 3 * end + 1 <= 3 * lineEnd &&
      neutralBlock(bytes + 3 * static_cast<std::size_t>(end - kBlockPixels))) {
    return n;
  }
  for (; x < end; ++x) {
    columns[n] = x;
    n += isCandidate(bytes + 3 * static_cast<std::size_t>(x));
  }
  return n;
}

#endif

// Both values passed in fit a byte: luma lies in 0 to 255, and |i| + |q| peaks at about 205.8, for
// pure red (0.807 * 255) and for its complement.
inline std::uint8_t truncByte(double v) {
  return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

inline void planesScalar(const unsigned char* p, std::uint8_t* ty, std::uint8_t* tc) {
  // The order of the products and sums must stay as it is. Rounding depends on it, and a value
  // next to a whole number could truncate differently from the other versions. For (200, 100,
  // 100), y is 129.9 and the chroma 59.6 + 21.1, which store 129 and 80.
  const double r = p[0], g = p[1], b = p[2];
  const double y = r * 0.299 + g * 0.587 + b * 0.114;
  const double i = r * 0.596 - g * 0.274 - b * 0.322;
  const double q = r * 0.211 - g * 0.523 + b * 0.312;
  *ty = truncByte(y);
  *tc = truncByte((i < 0.0 ? -i : i) + (q < 0.0 ? -q : q));
}

#if defined(__AVX2__)

// The median keys. Each I (and Q) that ToYIQ computes is a multiple of
// 2^-54 (of 2^-55) and lies within 5e-14 of K / 1000, where K is the exact
// integer 596r - 274g - 322b (211r - 523g + 312b); distinct Ks are 0.001
// apart, so a smaller K means a smaller double. With
//   ref(K) = (K * 0.001 + 0.75) - 0.75,
// a multiple of 2^-54 within 2^-46 of K / 1000, the key
//   (K + 151980) * 2048 + 2048 + (i - ref(K)) * 2^54                for I,
//   (K + 133365) * 4096 + 2048 + (q - ref(K)) * 2^55                for Q
// has an integer in [-2048, 2048) as its last term (the tests check every
// colour), so it is a non-negative 32-bit integer (K is even for I) that
// compares as the double does, is equal exactly when the double is, and
// gives the double back: ref(K) + (key mod 4096 - 2048) * 2^-54 (2^-55),
// exactly, since that sum is the double itself.
constexpr double kBiasI = 151980.0, kBiasQ = 133365.0;
constexpr double kScaleI = 2048.0, kScaleQ = 4096.0;
constexpr double kUnitI = 0x1p54, kUnitQ = 0x1p55;

inline double keyReference(double k) { return (k * 0.001 + 0.75) - 0.75; }

inline std::int32_t keyOf(double value, double k, double bias, double scale, double unit) {
  return static_cast<std::int32_t>(((k + bias) * scale + 2048.0) +
                                   (value - keyReference(k)) * unit);
}

inline void keysScalar(const unsigned char* p, unsigned char* out) {
  const double r = p[0], g = p[1], b = p[2];
  const double i = r * 0.596 - g * 0.274 - b * 0.322;
  const double q = r * 0.211 - g * 0.523 + b * 0.312;
  const std::int32_t keys[2] = {
      keyOf(i, r * 596.0 - g * 274.0 - b * 322.0, kBiasI, kScaleI, kUnitI),
      keyOf(q, r * 211.0 - g * 523.0 + b * 312.0, kBiasQ, kScaleQ, kUnitQ)};
  std::memcpy(out, keys, sizeof keys);
}

// The doubles of four pixels (32-bit lanes of red, green, blue and the
// exact integers K of I and Q): the truncated planes, and the keys, whose
// integer part (K + bias) * scale + 2048 is added in 32-bit lanes to the
// exact integer (value - ref(K)) * unit. The same doubles as ToYIQ, in its
// order.
inline void planes4(__m128i r32, __m128i g32, __m128i b32, __m128i ki32, __m128i kq32,
                    __m128i highI, __m128i highQ, std::uint8_t* ty, std::uint8_t* tc,
                    unsigned char* keys) {
  const __m256d r = _mm256_cvtepi32_pd(r32), g = _mm256_cvtepi32_pd(g32),
                b = _mm256_cvtepi32_pd(b32);
  const auto k = [](double c) { return _mm256_set1_pd(c); };
  const __m256d y =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, k(0.299)), _mm256_mul_pd(g, k(0.587))),
                    _mm256_mul_pd(b, k(0.114)));
  const __m256d i =
      _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(r, k(0.596)), _mm256_mul_pd(g, k(0.274))),
                    _mm256_mul_pd(b, k(0.322)));
  const __m256d q =
      _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(r, k(0.211)), _mm256_mul_pd(g, k(0.523))),
                    _mm256_mul_pd(b, k(0.312)));
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  const __m256d c = _mm256_add_pd(_mm256_and_pd(i, absMask), _mm256_and_pd(q, absMask));
  const __m128i words = _mm_packs_epi32(_mm256_cvttpd_epi32(y), _mm256_cvttpd_epi32(c));
  const __m128i packed = _mm_packus_epi16(words, words);
  const std::uint32_t lumas = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  const std::uint32_t chromas =
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
  std::memcpy(ty, &lumas, 4);
  std::memcpy(tc, &chromas, 4);
  if (keys == nullptr) return;
  const auto offsets = [&k](__m256d value, __m128i k32, double unit) {
    const __m256d kd = _mm256_cvtepi32_pd(k32);
    const __m256d ref = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(kd, k(0.001)), k(0.75)), k(0.75));
    return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(value, ref), k(unit)));
  };
  const __m128i keysI = _mm_add_epi32(highI, offsets(i, ki32, kUnitI));
  const __m128i keysQ = _mm_add_epi32(highQ, offsets(q, kq32, kUnitQ));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys), _mm_unpacklo_epi32(keysI, keysQ));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + 16), _mm_unpackhi_epi32(keysI, keysQ));
}

// Eight pixels: 24 bytes, as the 16 from p and the 16 from p + 8 (of which
// the last 12), spread into 32-bit lanes as (red, green) pairs of 16-bit
// values and blues; their multiply-adds give the exact Ks, in eight lanes.
inline void planes8(const unsigned char* p, std::uint8_t* ty, std::uint8_t* tc,
                    unsigned char* keys) {
  const __m256i rgMask =
      _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 4, -1, 5, -1, 7, -1,
                       8, -1, 10, -1, 11, -1, 13, -1, 14, -1);
  const __m256i bMask =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1,
                       9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
  const auto pair = [](int lo, int hi) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(hi) << 16) |
                                              (static_cast<std::uint32_t>(lo) & 0xFFFFu)));
  };
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
  const __m256i rg = _mm256_shuffle_epi8(v, rgMask);
  const __m256i b = _mm256_shuffle_epi8(v, bMask);
  const __m256i red = _mm256_and_si256(rg, _mm256_set1_epi32(0xFFFF));
  const __m256i green = _mm256_srli_epi32(rg, 16);
  __m256i ki = _mm256_setzero_si256(), kq = _mm256_setzero_si256();
  __m256i highI = _mm256_setzero_si256(), highQ = _mm256_setzero_si256();
  if (keys != nullptr) {
    ki = _mm256_add_epi32(_mm256_madd_epi16(rg, pair(596, -274)),
                          _mm256_madd_epi16(b, pair(-322, 0)));
    kq = _mm256_add_epi32(_mm256_madd_epi16(rg, pair(211, -523)),
                          _mm256_madd_epi16(b, pair(312, 0)));
    highI = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_add_epi32(ki, _mm256_set1_epi32(static_cast<int>(kBiasI))), 11),
        _mm256_set1_epi32(2048));
    highQ = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_add_epi32(kq, _mm256_set1_epi32(static_cast<int>(kBiasQ))), 12),
        _mm256_set1_epi32(2048));
  }
  const auto low = [](__m256i x) { return _mm256_castsi256_si128(x); };
  const auto high = [](__m256i x) { return _mm256_extracti128_si256(x, 1); };
  planes4(low(red), low(green), low(b), low(ki), low(kq), low(highI), low(highQ), ty, tc, keys);
  planes4(high(red), high(green), high(b), high(ki), high(kq), high(highI), high(highQ), ty + 4,
          tc + 4, keys == nullptr ? nullptr : keys + 32);
}

void truncatedPlanes(const unsigned char* bytes, unsigned int count, std::uint8_t* ty,
                     std::uint8_t* tc, unsigned char* keys) {
  const auto keysAt = [keys](unsigned int k) {
    return keys == nullptr ? nullptr : keys + 8 * std::size_t{k};
  };
  unsigned int k = 0;
  for (; k + 8 <= count; k += 8) planes8(bytes + 3 * std::size_t{k}, ty + k, tc + k, keysAt(k));
  // The last pixels: the eight that end with them, when there are eight
  // (those before them are written again, with the same bytes).
  if (k < count && count >= 8) {
    k = count - 8;
    planes8(bytes + 3 * std::size_t{k}, ty + k, tc + k, keysAt(k));
    return;
  }
  for (; k < count; ++k) {
    planesScalar(bytes + 3 * std::size_t{k}, ty + k, tc + k);
    if (keys != nullptr) keysScalar(bytes + 3 * std::size_t{k}, keysAt(k));
  }
}

#elif defined(__SSE2__)

// Through the product tables: luma and I side by side in one addition.
// For the medians, I and Q as doubles.
void truncatedPlanes(const unsigned char* bytes, unsigned int count, std::uint8_t* ty,
                     std::uint8_t* tc, unsigned char* medians) {
  const fr::engine::YiqTables& t = fr::engine::yiqTables();
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  for (unsigned int k = 0; k < count; ++k) {
    const unsigned char* p = bytes + 3 * std::size_t{k};
    const __m128d yi =
        _mm_add_pd(_mm_add_pd(_mm_loadu_pd(t.yi[0][p[0]]), _mm_loadu_pd(t.yi[1][p[1]])),
                   _mm_loadu_pd(t.yi[2][p[2]]));
    const __m128d q = _mm_add_sd(_mm_add_sd(_mm_load_sd(&t.q[0][p[0]]), _mm_load_sd(&t.q[1][p[1]])),
                                 _mm_load_sd(&t.q[2][p[2]]));
    const __m128d absI = _mm_and_pd(_mm_unpackhi_pd(yi, yi), absMask);
    const __m128d c = _mm_add_sd(absI, _mm_and_pd(q, absMask));
    ty[k] = static_cast<std::uint8_t>(_mm_cvttsd_si32(yi));
    tc[k] = static_cast<std::uint8_t>(_mm_cvttsd_si32(c));
    if (medians != nullptr) {
      _mm_storeu_pd(reinterpret_cast<double*>(medians + 16 * std::size_t{k}),
                    _mm_shuffle_pd(yi, q, 1));
    }
  }
}

#else

void truncatedPlanes(const unsigned char* bytes, unsigned int count, std::uint8_t* ty,
                     std::uint8_t* tc, unsigned char* /*medians*/) {
  for (unsigned int k = 0; k < count; ++k) planesScalar(bytes + 3 * std::size_t{k}, ty + k, tc + k);
}

#endif

#if defined(__SSE2__)

inline unsigned int horizontalMax(__m128i v) {
  // Folds the upper half onto the lower until byte 0 has met all 16 bytes.
  v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
  return static_cast<unsigned int>(_mm_cvtsi128_si32(v)) & 0xFFu;
}

inline unsigned int horizontalMin(__m128i v) {
  // The shifts bring zeros into the upper bytes, which would spoil a minimum there. Byte 0 is
  // compared with bytes 8, 4, 2 and 1 in turn, positions that hold real values at that moment, so
  // it alone is valid at the end.
  v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
  v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
  return static_cast<unsigned int>(_mm_cvtsi128_si32(v)) & 0xFFu;
}

inline unsigned int byteSum(__m128i v) {
  // The sum of absolute differences from zero adds up each half's eight bytes; the two partial
  // sums are then joined.
  const __m128i sums = _mm_sad_epu8(v, _mm_setzero_si128());
  return static_cast<unsigned int>(_mm_cvtsi128_si32(sums) +
                                   _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// The rule's statistics over the planes, 16 bytes of a row at a time with
// the non-samples masked out: maxima see them as 0, minima as 255, counts
// as no sample.
template <unsigned int Side>
bool windowAllowsOf(const std::uint8_t* const* lumaRows, const std::uint8_t* const* chromaRows,
                    const WindowShape& w) {
  const __m128i sel = _mm_load_si128(reinterpret_cast<const __m128i*>(w.select));
  const __m128i unsel = _mm_andnot_si128(sel, _mm_set1_epi8(-1));
  const __m128i ones = _mm_and_si128(sel, _mm_set1_epi8(1));
  const __m128i ten = _mm_set1_epi8(10);
  __m128i maxY = _mm_setzero_si128(), minY = _mm_set1_epi8(-1);
  __m128i maxC = _mm_setzero_si128(), minC = _mm_set1_epi8(-1);
  __m128i colouredCounts = _mm_setzero_si128();
  __m128i y[Side], c[Side];
  for (unsigned int r = 0; r < Side; ++r) {
    y[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lumaRows[r]));
    c[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chromaRows[r]));
    maxY = _mm_max_epu8(maxY, _mm_and_si128(y[r], sel));
    minY = _mm_min_epu8(minY, _mm_or_si128(y[r], unsel));
    maxC = _mm_max_epu8(maxC, _mm_and_si128(c[r], sel));
    minC = _mm_min_epu8(minC, _mm_or_si128(c[r], unsel));
    const __m128i isColoured = _mm_cmpeq_epi8(_mm_max_epu8(c[r], ten), c[r]);  // c >= 10
    colouredCounts = _mm_add_epi8(colouredCounts, _mm_and_si128(isColoured, ones));
  }
  if (byteSum(colouredCounts) > Side * Side / 2) return false;
  const unsigned int lowC = horizontalMin(minC);
  const unsigned int midC = (horizontalMax(maxC) + (lowC < 100 ? lowC : 100)) / 2;
  const unsigned int midY = (horizontalMax(maxY) + horizontalMin(minY)) / 2;
  // v < mid exactly when mid - v (saturated) is not zero.
  const __m128i cLimit = _mm_set1_epi8(static_cast<char>(midC));
  const __m128i yLimit = _mm_set1_epi8(static_cast<char>(midY));
  const __m128i zero = _mm_setzero_si128();
  __m128i hitCounts = _mm_setzero_si128();
  for (unsigned int r = 0; r < Side; ++r) {
    const __m128i notBelow = _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(cLimit, c[r]), zero),
                                          _mm_cmpeq_epi8(_mm_subs_epu8(yLimit, y[r]), zero));
    hitCounts = _mm_add_epi8(hitCounts, _mm_andnot_si128(notBelow, ones));
  }
  return byteSum(hitCounts) >= w.threshold;
}

// Byte vectors: 32 lanes with AVX2, 16 with SSE2.
#if defined(__AVX2__)
using Bytes = __m256i;
inline Bytes loadBytes(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline Bytes splatBytes(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
inline Bytes maxBytes(Bytes a, Bytes b) { return _mm256_max_epu8(a, b); }
inline Bytes minBytes(Bytes a, Bytes b) { return _mm256_min_epu8(a, b); }
inline Bytes saturatedDifference(Bytes a, Bytes b) { return _mm256_subs_epu8(a, b); }
inline Bytes equalBytes(Bytes a, Bytes b) { return _mm256_cmpeq_epi8(a, b); }
inline Bytes subtractBytes(Bytes a, Bytes b) { return _mm256_sub_epi8(a, b); }
inline Bytes addBytes(Bytes a, Bytes b) { return _mm256_add_epi8(a, b); }
inline Bytes orBytes(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
inline Bytes andBytes(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
inline Bytes xorBytes(Bytes a, Bytes b) { return _mm256_xor_si256(a, b); }
inline Bytes averageBytes(Bytes a, Bytes b) { return _mm256_avg_epu8(a, b); }
inline std::uint32_t laneBits(Bytes v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}
#else
using Bytes = __m128i;
inline Bytes loadBytes(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline Bytes splatBytes(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Bytes maxBytes(Bytes a, Bytes b) { return _mm_max_epu8(a, b); }
inline Bytes minBytes(Bytes a, Bytes b) { return _mm_min_epu8(a, b); }
inline Bytes saturatedDifference(Bytes a, Bytes b) { return _mm_subs_epu8(a, b); }
inline Bytes equalBytes(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
inline Bytes subtractBytes(Bytes a, Bytes b) { return _mm_sub_epi8(a, b); }
inline Bytes addBytes(Bytes a, Bytes b) { return _mm_add_epi8(a, b); }
inline Bytes orBytes(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
inline Bytes andBytes(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
inline Bytes xorBytes(Bytes a, Bytes b) { return _mm_xor_si128(a, b); }
inline Bytes averageBytes(Bytes a, Bytes b) { return _mm_avg_epu8(a, b); }
inline std::uint32_t laneBits(Bytes v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
#endif
constexpr unsigned int kByteLanes = sizeof(Bytes);

// The statistics that a window's samples are tested against: the extremes
// of luma and chroma and the number of coloured samples (chroma >= 10).
// Lane j holds those of the window whose first column is first + j.
struct WindowExtremes {
  Bytes maxY, minY, maxC, minC, coloured;
};

// The same, each sample read on its own: any window shape.
template <unsigned int Side>
WindowExtremes extremesBySample(const std::uint8_t* const* lumaRows,
                                const std::uint8_t* const* chromaRows, std::size_t first,
                                const WindowShape& w) {
  const Bytes ten = splatBytes(10), zero = splatBytes(0);
  WindowExtremes e = {zero, splatBytes(255), zero, splatBytes(100), zero};
  for (unsigned int r = 0; r < Side; ++r) {
    for (unsigned int s = 0; s < Side; ++s) {
      const Bytes y = loadBytes(lumaRows[r] + first + s * w.step);
      const Bytes c = loadBytes(chromaRows[r] + first + s * w.step);
      e.maxY = maxBytes(e.maxY, y);
      e.minY = minBytes(e.minY, y);
      e.maxC = maxBytes(e.maxC, c);
      e.minC = minBytes(e.minC, c);
      // Adding 1 as minus all ones.
      e.coloured = subtractBytes(e.coloured, equalBytes(maxBytes(c, ten), c));
    }
  }
  return e;
}

// Byte vectors of the line's columns from first on, moved down by K
// columns. A window's samples lie in Span + 1 columns (Span = (Side - 1) *
// Step), so the lanes of one vector need the Span columns after it too: the
// continuation, those columns in its low bytes (the rest any bytes).
template <unsigned int Span>
struct ColumnShifts {
  Bytes columns, continuation;

  // tail: the 16 columns that end Span columns after the vector's last.
  ColumnShifts(Bytes v, __m128i tail) : columns(v) {
    static_assert(Span >= 1 && Span <= 8, "a window spans 2 to 9 columns");
#if defined(__AVX2__)
    // alignr moves within 128-bit halves: the upper half of v, then the
    // continuation, follow the halves of v.
    continuation = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm256_extracti128_si256(v, 1)),
                                           _mm_srli_si128(tail, 16 - Span), 1);
#else
    continuation = _mm_srli_si128(tail, 16 - Span);
#endif
  }
  template <unsigned int K>
  Bytes shifted() const {
    if constexpr (K == 0) {
      return columns;
    } else {
#if defined(__AVX2__)
      return _mm256_alignr_epi8(continuation, columns, K);
#else
      return _mm_or_si128(_mm_srli_si128(columns, K), _mm_slli_si128(continuation, 16 - K));
#endif
    }
  }
};

// One statistic over the Side sampled columns of each lane's window, from
// the statistic of each column over the window's rows (v and tail).
template <unsigned int Side, unsigned int Step, typename Combine>
inline Bytes acrossColumns(Bytes v, __m128i tail, Combine combine) {
  const ColumnShifts<(Side - 1) * Step> c(v, tail);
  Bytes out = combine(c.columns, c.template shifted<Step>());
  out = combine(out, c.template shifted<2 * Step>());
  if constexpr (Side == 5) {
    out = combine(out, c.template shifted<3 * Step>());
    out = combine(out, c.template shifted<4 * Step>());
  }
  return out;
}

// The extremes shared by neighbouring windows: each column's extremes and
// coloured count over the Side sampled rows first, once for the columns of
// all kByteLanes windows, then those of the Side sampled columns of each
// window. The same maxima, minima and counts as extremesBySample (max, min
// and + are associative and commutative, and no count exceeds 25).
template <unsigned int Side, unsigned int Step>
WindowExtremes extremesByColumn(const std::uint8_t* const* lumaRows,
                                const std::uint8_t* const* chromaRows, std::size_t first) {
  constexpr unsigned int kSpan = (Side - 1) * Step;
  // The tail's 16 columns end kSpan columns after the vector's last.
  const std::size_t tailFirst = first + kByteLanes + kSpan - 16;
  const Bytes ten = splatBytes(10);
  const __m128i ten16 = _mm_set1_epi8(10);
  Bytes maxY = loadBytes(lumaRows[0] + first), minY = maxY;
  Bytes maxC = loadBytes(chromaRows[0] + first), minC = maxC;
  Bytes coloured = subtractBytes(splatBytes(0), equalBytes(maxBytes(maxC, ten), maxC));
  const auto load16 = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i tMaxY = load16(lumaRows[0] + tailFirst), tMinY = tMaxY;
  __m128i tMaxC = load16(chromaRows[0] + tailFirst), tMinC = tMaxC;
  __m128i tColoured =
      _mm_sub_epi8(_mm_setzero_si128(), _mm_cmpeq_epi8(_mm_max_epu8(tMaxC, ten16), tMaxC));
  for (unsigned int r = 1; r < Side; ++r) {
    const Bytes y = loadBytes(lumaRows[r] + first), c = loadBytes(chromaRows[r] + first);
    maxY = maxBytes(maxY, y);
    minY = minBytes(minY, y);
    maxC = maxBytes(maxC, c);
    minC = minBytes(minC, c);
    coloured = subtractBytes(coloured, equalBytes(maxBytes(c, ten), c));
    const __m128i ty = load16(lumaRows[r] + tailFirst), tc = load16(chromaRows[r] + tailFirst);
    tMaxY = _mm_max_epu8(tMaxY, ty);
    tMinY = _mm_min_epu8(tMinY, ty);
    tMaxC = _mm_max_epu8(tMaxC, tc);
    tMinC = _mm_min_epu8(tMinC, tc);
    tColoured = _mm_sub_epi8(tColoured, _mm_cmpeq_epi8(_mm_max_epu8(tc, ten16), tc));
  }
  const auto maxOp = [](Bytes a, Bytes b) { return maxBytes(a, b); };
  const auto minOp = [](Bytes a, Bytes b) { return minBytes(a, b); };
  const auto addOp = [](Bytes a, Bytes b) { return addBytes(a, b); };
  return {acrossColumns<Side, Step>(maxY, tMaxY, maxOp),
          acrossColumns<Side, Step>(minY, tMinY, minOp),
          acrossColumns<Side, Step>(maxC, tMaxC, maxOp),
          minBytes(acrossColumns<Side, Step>(minC, tMinC, minOp), splatBytes(100)),
          acrossColumns<Side, Step>(coloured, tColoured, addOp)};
}

// The verdicts of the windows of kByteLanes neighbouring columns at once,
// one column a byte lane: lane j holds the window whose first column is
// first + j, so that each load of a sampled row gives every lane its sample
// and the statistics need no masking and no reduction across lanes. Bit j
// of the result: the window of lane j allows a correction. A lane reads
// only its own window's samples; those of columns that are no candidate
// may be any bytes (their verdicts are not used).
// REQUIRES: first + 2 * w.half + kByteLanes bytes readable in every row.
template <unsigned int Side>
std::uint32_t neighbourVerdicts(const std::uint8_t* const* lumaRows,
                                const std::uint8_t* const* chromaRows, std::size_t first,
                                const WindowShape& w) {
  constexpr unsigned int kSamples = Side * Side;
  const Bytes zero = splatBytes(0), one = splatBytes(1);
  // The engine's shapes (WindowForDPI) take the shared extremes.
  WindowExtremes e;
  if (w.step == 2) {
    e = extremesByColumn<Side, 2>(lumaRows, chromaRows, first);
  } else if (Side == 3 && w.step == 1) {
    e = extremesByColumn<3, 1>(lumaRows, chromaRows, first);
  } else {
    e = extremesBySample<Side>(lumaRows, chromaRows, first, w);
  }
  // (a + b) / 2 rounded down: the rounded-up average less the lost bit.
  const auto middle = [one](Bytes a, Bytes b) {
    return subtractBytes(averageBytes(a, b), andBytes(xorBytes(a, b), one));
  };
  const Bytes midC = middle(e.maxC, e.minC), midY = middle(e.maxY, e.minY);
  Bytes misses = zero;  // samples that are no hit
  for (unsigned int r = 0; r < Side; ++r) {
    for (unsigned int s = 0; s < Side; ++s) {
      const Bytes y = loadBytes(lumaRows[r] + first + s * w.step);
      const Bytes c = loadBytes(chromaRows[r] + first + s * w.step);
      // v < mid exactly when mid - v (saturated) is not zero.
      misses = subtractBytes(misses, orBytes(equalBytes(saturatedDifference(midC, c), zero),
                                             equalBytes(saturatedDifference(midY, y), zero)));
    }
  }
  const auto atMost = [](Bytes v, unsigned int limit) {
    return equalBytes(minBytes(v, splatBytes(static_cast<int>(limit))), v);
  };
  const Bytes allowed = andBytes(atMost(e.coloured, kSamples / 2),
                                 atMost(misses, kSamples - std::min(w.threshold, kSamples)));
  const std::uint32_t bits = laneBits(allowed);
  // More hits needed than there are samples: no window allows.
  return w.threshold > kSamples ? 0u : bits;
}

template <unsigned int Side>
unsigned int selectWindowsOf(const std::uint8_t* const* lumaRows,
                             const std::uint8_t* const* chromaRows, const unsigned int* columns,
                             unsigned int count, unsigned int rowBytes, const WindowShape& w,
                             unsigned int* kept) {
  unsigned int n = 0;
  // The verdicts of the windows of columns start to start + kByteLanes - 1.
  std::size_t start = 0;
  std::uint32_t verdicts = 0;
  bool haveVerdicts = false;
  for (unsigned int c = 0; c < count; ++c) {
    const unsigned int x = columns[c];
    const std::size_t first = x - w.half;
    if (!haveVerdicts || x < start || x >= start + kByteLanes) {
      if (first + 2 * w.half + kByteLanes <= rowBytes) {
        start = x;
        verdicts = neighbourVerdicts<Side>(lumaRows, chromaRows, first, w);
        haveVerdicts = true;
      } else {  // near the end of the line: one window at a time
        const std::uint8_t* y[Side];
        const std::uint8_t* ch[Side];
        for (unsigned int r = 0; r < Side; ++r) {
          y[r] = lumaRows[r] + first;
          ch[r] = chromaRows[r] + first;
        }
        if (windowAllowsOf<Side>(y, ch, w)) kept[n++] = x;
        continue;
      }
    }
    // Without a branch: the verdicts of neighbouring windows follow no
    // pattern that a processor could predict.
    kept[n] = x;
    n += (verdicts >> (x - start)) & 1u;
  }
  return n;
}

unsigned int selectWindows(const std::uint8_t* const* lumaRows,
                           const std::uint8_t* const* chromaRows, const unsigned int* columns,
                           unsigned int count, unsigned int rowBytes, const WindowShape& w,
                           unsigned int* kept) {
  return w.side == 5 ? selectWindowsOf<5>(lumaRows, chromaRows, columns, count, rowBytes, w, kept)
                     : selectWindowsOf<3>(lumaRows, chromaRows, columns, count, rowBytes, w, kept);
}

#else

bool windowAllows(const std::uint8_t* const* lumaRows, const std::uint8_t* const* chromaRows,
                  const WindowShape& w) {
  // minC starts at 100, which caps the lowest chroma that enters the middle value; the vector
  // versions apply the same cap after their minimum.
  unsigned int maxY = 0, minY = 255, maxC = 0, minC = 100, coloured = 0;
  for (unsigned int r = 0; r < w.side; ++r) {
    for (unsigned int s = 0; s < w.side; ++s) {
      const unsigned int y = lumaRows[r][s * w.step], c = chromaRows[r][s * w.step];
      // The comparison adds as 0 or 1.
      coloured += c >= 10;
      maxY = y > maxY ? y : maxY;
      minY = y < minY ? y : minY;
      maxC = c > maxC ? c : maxC;
      minC = c < minC ? c : minC;
    }
  }
  const unsigned int k = w.side * w.side;
  // Integer division again: with 9 samples, 4 coloured ones pass and 5 reject.
  if (coloured > k / 2) return false;
  const unsigned int midC = (maxC + minC) / 2, midY = (maxY + minY) / 2;
  unsigned int hits = 0;
  for (unsigned int r = 0; r < w.side; ++r) {
    for (unsigned int s = 0; s < w.side; ++s) {
      // Both comparisons are strict. In a window whose lumas are all equal, midY is that same
      // luma, so there are no hits.
      hits += chromaRows[r][s * w.step] < midC && lumaRows[r][s * w.step] < midY;
    }
  }
  return hits >= w.threshold;
}

unsigned int selectWindows(const std::uint8_t* const* lumaRows,
                           const std::uint8_t* const* chromaRows, const unsigned int* columns,
                           unsigned int count, unsigned int /*rowBytes*/, const WindowShape& w,
                           unsigned int* kept) {
  unsigned int n = 0;
  for (unsigned int c = 0; c < count; ++c) {
    const unsigned int x = columns[c];
    const std::uint8_t* y[5];
    const std::uint8_t* ch[5];
    for (unsigned int r = 0; r < w.side; ++r) {
      y[r] = lumaRows[r] + (x - w.half);
      ch[r] = chromaRows[r] + (x - w.half);
    }
    if (windowAllows(y, ch, w)) kept[n++] = x;
  }
  return n;
}

#endif

// The corrections: the medians by a comparator network that selects the
// middle element, in place of the rule's sorts, with I and Q side by side:
// with AVX2 on the samples' median keys, four windows at a time (the keys
// order the samples as the doubles do, and the median key gives back the
// median double); otherwise on the doubles, which are never NaN, so that
// min and max order them as the sort does. Then ToRGB of the pixel's luma
// and the medians, the same operations as SYIQTripple::ToRGB.
inline unsigned char clampToByte(double v) {
  // Limits first, converts after: 260.7 becomes 255, where a bare conversion to a byte would wrap
  // to 4. -3.2 becomes 0, and 128.9 is cut to 128, not rounded.
  double c = v < 0.0 ? 0.0 : v;
  c = c > 255.0 ? 255.0 : c;
  return static_cast<unsigned char>(static_cast<std::int32_t>(c));
}

inline void writeCorrected(const unsigned char* m, double i, double q, unsigned char* out) {
  const double r = m[0], g = m[1], b = m[2];
  // Luma comes from the pixel itself and just the colour from the window, so a fringe loses its
  // tint but keeps its brightness. For (200, 100, 100) with both medians 0, y is 129.9 and all
  // three channels become 129.
  const double y = r * 0.299 + g * 0.587 + b * 0.114;
  out[0] = clampToByte(1.0 * y + 0.956 * i + 0.621 * q);
  out[1] = clampToByte(1.0 * y - 0.272 * i - 0.647 * q);
  out[2] = clampToByte(1.0 * y - 1.106 * i + 1.703 * q);
}

#if defined(__SSE2__)

inline __m128d iqOf(const fr::engine::YiqTables& t, const unsigned char* p) {
  return _mm_add_pd(_mm_add_pd(_mm_loadu_pd(t.iq[0][p[0]]), _mm_loadu_pd(t.iq[1][p[1]])),
                    _mm_loadu_pd(t.iq[2][p[2]]));
}

inline __m128d minOf(__m128d a, __m128d b) { return _mm_min_pd(a, b); }
inline __m128d maxOf(__m128d a, __m128d b) { return _mm_max_pd(a, b); }

template <unsigned int Side, typename V, typename Load>
inline V medianOf(const unsigned char* const* lines, std::size_t offset, std::size_t step,
                  Load load) {
  V v[Side * Side];
  for (unsigned int r = 0; r < Side; ++r) {
    const unsigned char* p = lines[r] + offset;
    for (unsigned int c = 0; c < Side; ++c, p += step) v[r * Side + c] = load(p, r, c);
  }
  const auto exchange = [](V& a, V& b) {
    // The minimum is held aside because b still needs the old a for its maximum.
    const V lo = minOf(a, b);
    b = maxOf(a, b);
    a = lo;
  };
  // Chosen while compiling, so the network always matches the number of elements in v.
  if constexpr (Side == 3) {
    return median_networks::median9(v, exchange);
  } else {
    return median_networks::median25(v, exchange);
  }
}

// One window at a time, I and Q side by side, from the lines' bytes through
// the product tables.
template <unsigned int Side>
void correctPixelsFromBytes(const unsigned char* const* lines, const unsigned char* middle,
                            const unsigned int* columns, unsigned int count, const WindowShape& w,
                            unsigned char* destination) {
  const fr::engine::YiqTables& t = fr::engine::yiqTables();
  for (unsigned int c = 0; c < count; ++c) {
    const __m128d m = medianOf<Side, __m128d>(
        lines, 3 * std::size_t{columns[c] - w.half}, 3 * std::size_t{w.step},
        [&t](const unsigned char* p, unsigned int, unsigned int) { return iqOf(t, p); });
    alignas(16) double iq[2];
    _mm_store_pd(iq, m);
    writeCorrected(middle + 3 * std::size_t{columns[c]}, iq[0], iq[1],
                   destination + 3 * std::size_t{columns[c]});
  }
}

#endif

#if defined(__AVX2__)

// Four windows at a time on the median keys (see keyOf), I and Q side by
// side in the 32-bit lanes of one vector: lanes 2j and 2j + 1 hold window
// j's I and Q.
inline __m256i gatherKeys(const unsigned char* row, const std::size_t* first) {
  const auto load = [row](std::size_t x) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 8 * x));
  };
  return _mm256_setr_m128i(_mm_unpacklo_epi64(load(first[0]), load(first[1])),
                           _mm_unpacklo_epi64(load(first[2]), load(first[3])));
}

// The doubles of four lanes' keys (widened from 32 bits).
inline __m256d keyValues(__m128i keys, __m256d unitInverse) {
  const __m128i field = _mm_srai_epi32(keys, 12);
  const __m128i k = _mm_sub_epi32(_mm_sllv_epi32(field, _mm_setr_epi32(1, 0, 1, 0)),
                                  _mm_setr_epi32(151980, 133365, 151980, 133365));
  const __m128i offset =
      _mm_sub_epi32(_mm_and_si128(keys, _mm_set1_epi32(4095)), _mm_set1_epi32(2048));
  const __m256d kd = _mm256_cvtepi32_pd(k);
  const __m256d ref =
      _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(kd, _mm256_set1_pd(0.001)), _mm256_set1_pd(0.75)),
                    _mm256_set1_pd(0.75));
  return _mm256_add_pd(ref, _mm256_mul_pd(_mm256_cvtepi32_pd(offset), unitInverse));
}

// writeCorrected for four pixels, one a lane, in the same operations.
inline void writeCorrected4(const unsigned char* middle, const unsigned int* x, __m256d i,
                            __m256d q, unsigned char* destination) {
  const unsigned char* p[4];
  for (unsigned int j = 0; j < 4; ++j) p[j] = middle + 3 * std::size_t{x[j]};
  const auto channel = [&p](int c) {
    return _mm256_cvtepi32_pd(_mm_setr_epi32(p[0][c], p[1][c], p[2][c], p[3][c]));
  };
  const auto k = [](double v) { return _mm256_set1_pd(v); };
  const __m256d r = channel(0), g = channel(1), b = channel(2);
  const __m256d y =
      _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r, k(0.299)), _mm256_mul_pd(g, k(0.587))),
                    _mm256_mul_pd(b, k(0.114)));
  const __m256d y1 = _mm256_mul_pd(k(1.0), y);
  // max(0, v), then min(255, c): -0.0 and 0.0 give the same byte.
  const auto clamp = [&k](__m256d v) {
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v, k(0.0)), k(255.0)));
  };
  alignas(16) std::int32_t out[3][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(out[0]),
                  clamp(_mm256_add_pd(_mm256_add_pd(y1, _mm256_mul_pd(k(0.956), i)),
                                      _mm256_mul_pd(k(0.621), q))));
  _mm_store_si128(reinterpret_cast<__m128i*>(out[1]),
                  clamp(_mm256_sub_pd(_mm256_sub_pd(y1, _mm256_mul_pd(k(0.272), i)),
                                      _mm256_mul_pd(k(0.647), q))));
  _mm_store_si128(reinterpret_cast<__m128i*>(out[2]),
                  clamp(_mm256_add_pd(_mm256_sub_pd(y1, _mm256_mul_pd(k(1.106), i)),
                                      _mm256_mul_pd(k(1.703), q))));
  for (unsigned int j = 0; j < 4; ++j) {
    unsigned char* d = destination + 3 * std::size_t{x[j]};
    for (int c = 0; c < 3; ++c) d[c] = static_cast<unsigned char>(out[c][j]);
  }
}

template <unsigned int Side>
void correctPixelsOf(const unsigned char* const* lines, const unsigned char* const* keyRows,
                     const unsigned char* middle, const unsigned int* columns, unsigned int count,
                     const WindowShape& w, unsigned char* destination) {
  if (keyRows == nullptr) {
    correctPixelsFromBytes<Side>(lines, middle, columns, count, w, destination);
    return;
  }
  constexpr unsigned int kWindows = 4;
  const __m256d unitInverse = _mm256_setr_pd(0x1p-54, 0x1p-55, 0x1p-54, 0x1p-55);
  const auto exchange = [](__m256i& a, __m256i& b) {
    const __m256i lo = _mm256_min_epi32(a, b);
    b = _mm256_max_epi32(a, b);
    a = lo;
  };
  for (unsigned int c = 0; c < count; c += kWindows) {
    // A short last group repeats its last column: that pixel is written
    // again, with the same bytes.
    unsigned int x[kWindows];
    std::size_t first[kWindows];
    for (unsigned int j = 0; j < kWindows; ++j) {
      x[j] = columns[std::min(c + j, count - 1)];
      first[j] = x[j] - w.half;
    }
    __m256i v[Side * Side];
    for (unsigned int r = 0; r < Side; ++r) {
      for (unsigned int s = 0; s < Side; ++s) {
        v[r * Side + s] = gatherKeys(keyRows[r] + 8 * std::size_t{s * w.step}, first);
      }
    }
    __m256i m;
    if constexpr (Side == 3) {
      m = median_networks::median9(v, exchange);
    } else {
      m = median_networks::median25(v, exchange);
    }
    // (i0, q0, i1, q1) and (i2, q2, i3, q3), then one vector of each.
    const __m256d low = keyValues(_mm256_castsi256_si128(m), unitInverse);
    const __m256d high = keyValues(_mm256_extracti128_si256(m, 1), unitInverse);
    const __m256d i = _mm256_permute4x64_pd(_mm256_unpacklo_pd(low, high), 0xD8);
    const __m256d q = _mm256_permute4x64_pd(_mm256_unpackhi_pd(low, high), 0xD8);
    writeCorrected4(middle, x, i, q, destination);
  }
}

#elif defined(__SSE2__)

// The samples' I and Q from the doubles that the planes hold, or, without
// them, through the product tables.
template <unsigned int Side>
void correctPixelsOf(const unsigned char* const* lines, const unsigned char* const* medianRows,
                     const unsigned char* middle, const unsigned int* columns, unsigned int count,
                     const WindowShape& w, unsigned char* destination) {
  if (medianRows == nullptr) {
    correctPixelsFromBytes<Side>(lines, middle, columns, count, w, destination);
    return;
  }
  const std::size_t step = std::size_t{w.step};
  for (unsigned int c = 0; c < count; ++c) {
    const __m128d m =
        medianOf<Side, __m128d>(medianRows, 16 * std::size_t{columns[c] - w.half}, 16 * step,
                                [](const unsigned char* p, unsigned int, unsigned int) {
                                  return _mm_loadu_pd(reinterpret_cast<const double*>(p));
                                });
    alignas(16) double iq[2];
    _mm_store_pd(iq, m);
    writeCorrected(middle + 3 * std::size_t{columns[c]}, iq[0], iq[1],
                   destination + 3 * std::size_t{columns[c]});
  }
}

#else

struct Pair {
  double i, q;
};
// Each component is compared on its own, as the vector instructions do; comparing whole pairs
// would select a different median.
inline Pair minOf(Pair a, Pair b) { return {std::min(a.i, b.i), std::min(a.q, b.q)}; }
inline Pair maxOf(Pair a, Pair b) { return {std::max(a.i, b.i), std::max(a.q, b.q)}; }

template <unsigned int Side>
void correctPixelsOf(const unsigned char* const* lines, const unsigned char* const* /*medianRows*/,
                     const unsigned char* middle, const unsigned int* columns, unsigned int count,
                     const WindowShape& w, unsigned char* destination) {
  for (unsigned int c = 0; c < count; ++c) {
    Pair v[Side * Side];
    for (unsigned int r = 0; r < Side; ++r) {
      const unsigned char* p = lines[r] + 3 * std::size_t{columns[c] - w.half};
      for (unsigned int k = 0; k < Side; ++k, p += 3 * w.step) {
        const double red = p[0], green = p[1], blue = p[2];
        v[r * Side + k] = {red * 0.596 - green * 0.274 - blue * 0.322,
                           red * 0.211 - green * 0.523 + blue * 0.312};
      }
    }
    const auto exchange = [](Pair& a, Pair& b) {
      const Pair lo = minOf(a, b);
      b = maxOf(a, b);
      a = lo;
    };
    Pair m;
    if constexpr (Side == 3) {
      m = median_networks::median9(v, exchange);
    } else {
      m = median_networks::median25(v, exchange);
    }
    writeCorrected(middle + 3 * std::size_t{columns[c]}, m.i, m.q,
                   destination + 3 * std::size_t{columns[c]});
  }
}

#endif

void correctPixels(const unsigned char* const* lines, const unsigned char* const* keyRows,
                   const unsigned char* middle, const unsigned int* columns, unsigned int count,
                   const WindowShape& w, unsigned char* destination) {
  if (w.side == 5) {
    correctPixelsOf<5>(lines, keyRows, middle, columns, count, w, destination);
  } else {
    correctPixelsOf<3>(lines, keyRows, middle, columns, count, w, destination);
  }
}

}  // namespace

#if defined(__AVX2__)
constexpr unsigned int kMedianBytes = 8;
constexpr unsigned int kChunkPixels = 256;
#elif defined(__SSE2__)
constexpr unsigned int kMedianBytes = 16;
constexpr unsigned int kChunkPixels = 128;
#else
constexpr unsigned int kMedianBytes = 0;
constexpr unsigned int kChunkPixels = 128;
#endif
static_assert(kChunkPixels <= kMaxChunkPixels, "the engine's arrays hold a chunk");

const Kernels kKernels = {FR_KERNEL_NAME, findCandidates, truncatedPlanes, selectWindows,
                          correctPixels,  kMedianBytes,   kChunkPixels};

}  // namespace FR_KERNEL_NAMESPACE
}  // namespace engine
}  // namespace fr
