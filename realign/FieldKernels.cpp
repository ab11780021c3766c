// FieldKernels.cpp: the field estimate's correlation loops, plain and SSE2,
// and the choice between them.
#include "realign/FieldKernels.h"

#include <atomic>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fr::realign {
namespace {

// Writes horizontal and vertical differences alternately, 2 * count values in all. It reads
// mid[-1] through mid[count], so the caller must supply one valid sample on either side of the
// run; up and down are read only from 0 to count - 1. With mid holding 10, 50, 90, the centre's
// horizontal value is 90 - 10 = 80.
void PlainGradientPairs(const std::int16_t* up, const std::int16_t* mid, const std::int16_t* down,
                        std::uint32_t count, std::int16_t* out) {
  const std::int16_t *left = mid - 1, *right = mid + 1;
  for (std::uint32_t x = 0; x < count; ++x) {
    out[2 * x] = static_cast<std::int16_t>(right[x] - left[x]);
    out[2 * x + 1] = static_cast<std::int16_t>(down[x] - up[x]);
  }
}

// Adds to sums without clearing them, so one array can gather many edge pixels and the caller must
// zero it before the first. pairs[r] points at the pair for lag 0 of row r, laid out as the
// gradient functions write them.
void PlainCorrelatePairs(const std::int16_t* const* pairs, int rows, std::int32_t gx,
                         std::int32_t gy, std::int32_t* sums) {
  for (int r = 0; r < rows; ++r) {
    const std::int16_t* p = pairs[r];
    std::int32_t* s = sums + r * kFieldLagsPerRow;
    for (int l = 0; l < kFieldLagsPerRow; ++l) s[l] += gx * p[2 * l] + gy * p[2 * l + 1];
  }
}

// Applies a four-tap vertical filter to eight columns. Five output rows need eight input rows,
// since b + t reaches 4 + 3 = 7. The results are neither rounded nor divided: they stay scaled by
// the sum of the taps.
void PlainResampleColumns(const std::int16_t* const* rows, const int* taps, std::int32_t* down) {
  for (int b = 0; b < 5; ++b) {
    for (int i = 0; i < 8; ++i) {
      std::int32_t v = 0;
      for (int t = 0; t < 4; ++t) v += taps[t] * rows[b + t][i];
      down[b * 8 + i] = v;
    }
  }
}

void PlainSplitPlanes(const std::uint8_t* line, std::uint32_t count, std::int16_t* red,
                      std::int16_t* green, std::int16_t* blue) {
  for (std::uint32_t x = 0; x < count; ++x) {
    red[x] = line[3 * x];
    green[x] = line[3 * x + 1];
    blue[x] = line[3 * x + 2];
  }
}

constexpr FieldKernels kPlain = {"plain", PlainGradientPairs, PlainCorrelatePairs,
                                 PlainResampleColumns, PlainSplitPlanes};

#if defined(__SSE2__)
void Sse2GradientPairs(const std::int16_t* up, const std::int16_t* mid, const std::int16_t* down,
                       std::uint32_t count, std::int16_t* out) {
  const std::int16_t *leftOf = mid - 1, *rightOf = mid + 1;
  std::uint32_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rightOf + x));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leftOf + x));
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + x));
    const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + x));
    const __m128i gx = _mm_sub_epi16(right, left), gy = _mm_sub_epi16(below, above);
    // The low halves give pixels x to x + 3 and the high halves x + 4 to x + 7, which keeps the
    // alternating order of the plain loop.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi16(gx, gy));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 8), _mm_unpackhi_epi16(gx, gy));
  }
  // The plain loop takes the last 0 to 7 pixels: for count 21, two rounds cover 16 and 5 remain.
  // It also handles runs shorter than a register.
  PlainGradientPairs(up + x, mid + x, down + x, count - x, out + 2 * x);
}

// pmaddwd of each pair with (gx, gy): gx * horizontal + gy * vertical, four
// lags a register. No pair is (-32768, -32768), so no sum wraps.
void Sse2CorrelatePairs(const std::int16_t* const* pairs, int rows, std::int32_t gx,
                        std::int32_t gy, std::int32_t* sums) {
  // Both weights must fit in 16 bits, or this path would differ from the plain one. The mask keeps
  // a negative gx from overwriting gy with its sign bits: gx = -2, gy = 3 pack to 0x0003fffe.
  const __m128i weights = _mm_set1_epi32(static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(gy) << 16) | (static_cast<std::uint32_t>(gx) & 0xffffu)));
  for (int r = 0; r < rows; ++r) {
    const __m128i* p = reinterpret_cast<const __m128i*>(pairs[r]);
    __m128i* s = reinterpret_cast<__m128i*>(sums + r * kFieldLagsPerRow);
    // Two registers of four lags cover eight lags a row, so this loop relies on kFieldLagsPerRow
    // being 8. The loads are unaligned because a row may start at any pair.
    const __m128i lo = _mm_madd_epi16(_mm_loadu_si128(p), weights);
    const __m128i hi = _mm_madd_epi16(_mm_loadu_si128(p + 1), weights);
    _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), lo));
    _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), hi));
  }
}

// The samples of two rows interleaved, times two taps by pmaddwd: the
// first two taps' share and the last two's, four columns a register.
void Sse2ResampleColumns(const std::int16_t* const* rows, const int* taps, std::int32_t* down) {
  const auto pairOf = [](int a, int b) {
    return _mm_set1_epi32(static_cast<std::int32_t>((static_cast<std::uint32_t>(b) << 16) |
                                                    (static_cast<std::uint32_t>(a) & 0xffffu)));
  };
  // The taps are packed in the order the rows are interleaved, so taps[0] meets line[b] and
  // taps[1] meets line[b + 1]. They too must fit in 16 bits.
  const __m128i upper = pairOf(taps[0], taps[1]), lower = pairOf(taps[2], taps[3]);
  __m128i line[8];
  for (int r = 0; r < 8; ++r) line[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r]));
  for (int b = 0; b < 5; ++b) {
    const __m128i lo =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(line[b], line[b + 1]), upper),
                      _mm_madd_epi16(_mm_unpacklo_epi16(line[b + 2], line[b + 3]), lower));
    const __m128i hi =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(line[b], line[b + 1]), upper),
                      _mm_madd_epi16(_mm_unpackhi_epi16(line[b + 2], line[b + 3]), lower));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(down + b * 8), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(down + b * 8 + 4), hi);
  }
}

// 16 pixels at a time: four rounds of interleaving the bytes of three
// registers with those 8 bytes on leave the channels apart (SSE2 has no
// byte shuffle), then each is widened with zeros.
void Sse2SplitPlanes(const std::uint8_t* line, std::uint32_t count, std::int16_t* red,
                     std::int16_t* green, std::int16_t* blue) {
  // Treating the three registers as bytes 0 to 47, a round moves byte i to 2i mod 47 (byte 47
  // stays), so four rounds move it to 16i mod 47. Byte 3, the second pixel's red, lands at 48 mod
  // 47 = 1; byte 1, the first green, lands at 16, the start of b.
  const auto round = [](__m128i* a, __m128i* b, __m128i* c) {
    const __m128i x = _mm_unpacklo_epi8(*a, _mm_unpackhi_epi64(*b, *b));
    const __m128i y = _mm_unpacklo_epi8(_mm_unpackhi_epi64(*a, *a), *c);
    const __m128i z = _mm_unpacklo_epi8(*b, _mm_unpackhi_epi64(*c, *c));
    *a = x;
    *b = y;
    *c = z;
  };
  const __m128i zero = _mm_setzero_si128();
  const auto store = [&](std::int16_t* out, __m128i v) {
    // Interleaving with zero keeps samples unsigned: 255 becomes 255, not -1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
  };
  std::uint32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const std::uint8_t* p = line + 3 * std::size_t{x};
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    for (int r = 0; r < 4; ++r) round(&a, &b, &c);
    store(red + x, a);
    store(green + x, b);
    store(blue + x, c);
  }
  PlainSplitPlanes(line + 3 * std::size_t{x}, count - x, red + x, green + x, blue + x);
}

constexpr FieldKernels kSse2 = {"SSE2", Sse2GradientPairs, Sse2CorrelatePairs, Sse2ResampleColumns,
                                Sse2SplitPlanes};
#endif

// Returns null only for a path this build lacks; the plain table is present in every build.
const FieldKernels* KernelsOf(FieldKernelPath path) {
#if defined(__SSE2__)
  if (path == FieldKernelPath::kSse2) return &kSse2;
#else
  if (path == FieldKernelPath::kSse2) return nullptr;
#endif
  return &kPlain;
}

// Null means no explicit choice. Relaxed ordering is enough because the pointer leads only to
// constant tables, so no other data has to be published with it.
std::atomic<const FieldKernels*> g_chosen{nullptr};

}  // namespace

// The default is worked out on the call and not stored. A reference already held keeps its table
// when the selection changes later, as the tables live for the whole program.
const FieldKernels& ActiveFieldKernels() {
  const FieldKernels* chosen = g_chosen.load(std::memory_order_relaxed);
  if (chosen != nullptr) return *chosen;
  const FieldKernels* best = KernelsOf(FieldKernelPath::kSse2);
  return best != nullptr ? *best : kPlain;
}

bool FieldKernelPathAvailable(FieldKernelPath path) { return KernelsOf(path) != nullptr; }

// On failure the earlier selection stays in force.
bool SelectFieldKernelPath(FieldKernelPath path) {
  const FieldKernels* kernels = KernelsOf(path);
  if (kernels == nullptr) return false;
  g_chosen.store(kernels, std::memory_order_relaxed);
  return true;
}

void ResetFieldKernelPath() { g_chosen.store(nullptr, std::memory_order_relaxed); }

}  // namespace fr::realign
