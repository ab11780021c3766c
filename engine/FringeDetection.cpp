// FringeDetection.cpp: the work on one line, and the pixel rule that decides
// whether a pixel is a colour fringe along a dark stroke.
//
// Only candidates (coloured, not white) have their window scanned; every
// other pixel is copied as its source bytes, so a neutral image comes back
// byte for byte. The scan is written for speed but gives exactly the bytes
// of the plain rule:
// - the running extremes of the rule, each compared against the truncated
//   value held so far, end as the truncation of the plain extremes (capped
//   at their start values 100 and 255 for the minima), so plain minima and
//   maxima are taken and truncated once;
// - the three conditions (coloured count, hits, threshold) are tested as
//   soon as they are known, which changes no outcome;
// - only the middle element of each sorted run is used, so a comparator
//   network that selects it stands in for the sort; I and Q go through it
//   side by side.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/CImageFringeRemoval.h"
#include "engine/MedianNetworks.h"

namespace {

using SYIQTripple = CImageFringeRemoval::SYIQTripple;
using SRGBTripple = CImageFringeRemoval::SRGBTripple;

// v truncated toward zero to a 32-bit integer, held as a double.
double trunc32(double v) { return static_cast<double>(static_cast<std::int32_t>(v)); }

// Whether a pixel can pass the candidate test at all: no colour whose
// channels spread over 12 byte values or fewer reaches the chroma
// threshold (the tests check every colour), so such pixels are turned away
// before their YIQ values are read.
constexpr int kNeutralSpread = 12;

bool mayBeColoured(const unsigned char* p) {
  const int hi = std::max(p[0], std::max(p[1], p[2]));
  const int lo = std::min(p[0], std::min(p[1], p[2]));
  return hi - lo > kNeutralSpread;
}

// Most of a page is paper or ink, where whole runs of pixels can be turned
// away at once: in kBlockPixels pixels whose neighbouring bytes differ by
// at most 6, |r - g| and |g - b| are at most 6, the spread at most 12.
constexpr unsigned int kBlockPixels = 5;
#if defined(__SSE2__)
// REQUIRES: 16 bytes readable at p (the 15 of the block and one more).
bool neutralBlock(const unsigned char* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
  const __m128i over = _mm_subs_epu8(diff, _mm_set1_epi8(kNeutralSpread / 2));
  const int zero = _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128()));
  return (zero & 0x7FFF) == 0x7FFF;  // bytes 0 to 14 against their successors
}
#else
bool neutralBlock(const unsigned char* p) {
  for (int j = 0; j < 15; ++j) {
    if (std::abs(p[j] - p[j + 1]) > kNeutralSpread / 2) return false;
  }
  return true;
}
#endif

// The I and Q medians of the k samples (9 or 25).
#if defined(__SSE2__)
void medians(const SYIQTripple* const* samples, unsigned int k, double* i, double* q) {
  __m128d v[25];
  for (unsigned int j = 0; j < k; ++j) v[j] = _mm_loadu_pd(&samples[j]->i);  // (i, q)
  const auto exchange = [](__m128d& a, __m128d& b) {
    const __m128d lo = _mm_min_pd(a, b);
    b = _mm_max_pd(a, b);
    a = lo;
  };
  const __m128d m =
      k == 9 ? median_networks::median9(v, exchange) : median_networks::median25(v, exchange);
  *i = _mm_cvtsd_f64(m);
  *q = _mm_cvtsd_f64(_mm_unpackhi_pd(m, m));
}
#else
void medians(const SYIQTripple* const* samples, unsigned int k, double* i, double* q) {
  struct Pair {
    double i, q;
  } v[25];
  for (unsigned int j = 0; j < k; ++j) v[j] = {samples[j]->i, samples[j]->q};
  const auto exchange = [](Pair& a, Pair& b) {
    const Pair lo{std::min(a.i, b.i), std::min(a.q, b.q)};
    b = {std::max(a.i, b.i), std::max(a.q, b.q)};
    a = lo;
  };
  const Pair m =
      k == 9 ? median_networks::median9(v, exchange) : median_networks::median25(v, exchange);
  *i = m.i;
  *q = m.q;
}
#endif

// The rule's window statistics: whether the pixel may be corrected, from
// the k samples' chroma and luma. The plain extremes are taken and then
// truncated (see the top of the file).
struct WindowStats {
  double maxC, minC, maxY, minY;
  unsigned int coloured;
};

bool allowsCorrection(const WindowStats& w, const double* chromas, const double* lumas,
                      unsigned int k, unsigned int hitThreshold) {
  if (w.coloured > k / 2) return false;
  const double midC = static_cast<double>(
      static_cast<std::int32_t>(trunc32(w.maxC) + trunc32(std::min(w.minC, 100.0))) / 2);
  const double midY = static_cast<double>(
      static_cast<std::int32_t>(trunc32(w.maxY) + trunc32(std::min(w.minY, 255.0))) / 2);
  unsigned int hits = 0;
#if defined(__SSE2__)
  const __m128d c2 = _mm_set1_pd(midC), y2 = _mm_set1_pd(midY);
  unsigned int j = 0;
  for (; j + 2 <= k; j += 2) {
    const __m128d hit = _mm_and_pd(_mm_cmplt_pd(_mm_loadu_pd(chromas + j), c2),
                                   _mm_cmplt_pd(_mm_loadu_pd(lumas + j), y2));
    const int mask = _mm_movemask_pd(hit);
    hits += static_cast<unsigned int>((mask & 1) + (mask >> 1));
  }
  for (; j < k; ++j) hits += (chromas[j] < midC) & (lumas[j] < midY);
#else
  for (unsigned int j = 0; j < k; ++j) hits += (chromas[j] < midC) & (lumas[j] < midY);
#endif
  return hits >= hitThreshold;
}

// The window scan and correction for column x of the middle line, for a
// window of Size lines and pixels sampled every Step; lines are the
// window's lines from the top. Writes the corrected pixel and returns true,
// or returns false when the pixel stands.
template <unsigned int Size, unsigned int Step>
bool correctInWindow(const SYIQTripple* const* lines, unsigned int x, unsigned int hitThreshold,
                     double* chromas, const SYIQTripple** samples, SRGBTripple* pOut) {
  constexpr unsigned int kHalf = Size / 2;
  constexpr unsigned int kSide = (Size - 1) / Step + 1;
  constexpr unsigned int kSamples = kSide * kSide;
  static_assert(kSamples == 9 || kSamples == 25, "the median networks take 9 or 25 values");
  const double threshold = CImageFringeRemoval::c_nFringeTextThreshold;
  double lumas[kSamples];
  WindowStats w;
#if defined(__SSE2__)
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
  __m128d maxC = _mm_setzero_pd(), minC = _mm_set1_pd(100.0);
  __m128d maxY = _mm_setzero_pd(), minY = _mm_set1_pd(255.0);
  unsigned int coloured = 0;
  unsigned int k = 0;
  for (unsigned int row = 0; row < Size; row += Step) {
    const SYIQTripple* line = lines[row] + (x - kHalf);
    for (unsigned int col = 0; col < Size; col += Step, ++k) {
      const SYIQTripple& s = line[col];
      const __m128d iq = _mm_and_pd(_mm_loadu_pd(&s.i), absMask);  // (|i|, |q|)
      const __m128d c = _mm_add_sd(iq, _mm_unpackhi_pd(iq, iq));   // |i| + |q|
      const __m128d y = _mm_load_sd(&s.y);
      _mm_store_sd(chromas + k, c);
      _mm_store_sd(lumas + k, y);
      samples[k] = &s;
      coloured += static_cast<unsigned int>(_mm_comige_sd(c, _mm_set_sd(threshold)));
      maxC = _mm_max_sd(maxC, c);
      minC = _mm_min_sd(minC, c);
      maxY = _mm_max_sd(maxY, y);
      minY = _mm_min_sd(minY, y);
    }
  }
  w = {_mm_cvtsd_f64(maxC), _mm_cvtsd_f64(minC), _mm_cvtsd_f64(maxY), _mm_cvtsd_f64(minY),
       coloured};
#else
  w = {0.0, 100.0, 0.0, 255.0, 0};
  unsigned int k = 0;
  for (unsigned int row = 0; row < Size; row += Step) {
    const SYIQTripple* line = lines[row] + (x - kHalf);
    for (unsigned int col = 0; col < Size; col += Step, ++k) {
      const SYIQTripple& s = line[col];
      const double c = std::fabs(s.i) + std::fabs(s.q);
      chromas[k] = c;
      lumas[k] = s.y;
      samples[k] = &s;
      w.coloured += c >= threshold;
      w.maxC = std::max(w.maxC, c);
      w.minC = std::min(w.minC, c);
      w.maxY = std::max(w.maxY, s.y);
      w.minY = std::min(w.minY, s.y);
    }
  }
#endif
  if (!allowsCorrection(w, chromas, lumas, kSamples, hitThreshold)) return false;
  double i, q;
  medians(samples, kSamples, &i, &q);
  const SYIQTripple& m = lines[kHalf][x];
  SYIQTripple::ToRGB(m.y, i, q, &pOut->r, &pOut->g, &pOut->b);
  return true;
}

}  // namespace

bool CImageFringeRemoval::process(const unsigned char* pSource, unsigned char* pDestination,
                                  unsigned long nWidth) {
  const SRGBTripple* line = reinterpret_cast<const SRGBTripple*>(pSource);
  const unsigned int width = static_cast<unsigned int>(nWidth);
  const std::size_t bytes = static_cast<std::size_t>(width) * 3;
  YIQLines.pushLine(line, width);
  if (!YIQLines.bufferFull()) {
    const bool write = !YIQLines.lineEmpty(HalfMask);
    if (write) {
      ++OutputLines;
      std::memcpy(pDestination, RGBLines[0], bytes);
    }
    RGBLines.pushLine(line, width);
    return write;
  }

  // The border columns and every pixel that the rule leaves alone are the
  // source bytes: copy the line, then overwrite the corrected pixels.
  const unsigned char* middle = reinterpret_cast<const unsigned char*>(RGBLines[0]);
  std::memcpy(pDestination, middle, bytes);
  if (width > 2 * HalfMask) {
    const SYIQTripple* yiq = YIQLines[HalfMask];
    const unsigned int end = width - HalfMask;
    for (unsigned int x = HalfMask; x < end; ++x) {
      const unsigned char* p = middle + 3 * static_cast<std::size_t>(x);
      if (x + kBlockPixels <= end && 3 * (x + kBlockPixels) + 1 <= 3 * width && neutralBlock(p)) {
        x += kBlockPixels - 1;
        continue;
      }
      if (!mayBeColoured(p)) continue;
      const SYIQTripple& m = yiq[x];
      if (!(m.y < 254.0 && std::fabs(m.i) + std::fabs(m.q) >= c_nFringeTextThreshold)) continue;
      SRGBTripple corrected;
      if (correctPixel(x, &corrected)) {
        unsigned char* out = pDestination + 3 * static_cast<std::size_t>(x);
        out[0] = corrected.r;
        out[1] = corrected.g;
        out[2] = corrected.b;
      }
    }
  }
  ++OutputLines;
  RGBLines.pushLine(line, width);
  return true;
}

bool CImageFringeRemoval::correctPixel(unsigned int x, SRGBTripple* pOut) {
  const SYIQTripple* const* lines = YIQLines.Lines.Items;
  // ISamples and QSamples stay reserved: the medians are selected from the
  // samples in place.
  if (MaskSize == 3) {
    return correctInWindow<3, 1>(lines, x, HitThreshold, ChromaSamples.Items, SamplePointers.Items,
                                 pOut);
  }
  if (MaskSize == 5) {
    return correctInWindow<5, 2>(lines, x, HitThreshold, ChromaSamples.Items, SamplePointers.Items,
                                 pOut);
  }
  return correctInWindow<9, 2>(lines, x, HitThreshold, ChromaSamples.Items, SamplePointers.Items,
                               pOut);
}

bool CImageFringeRemoval::processBorder(const unsigned char* /*pSource*/,
                                        unsigned char* pDestination, unsigned long nWidth) {
  if (YIQLines.bufferFull() || YIQLines.lineEmpty(HalfMask)) return false;
  ++OutputLines;
  std::memcpy(pDestination, RGBLines[0], static_cast<std::size_t>(nWidth) * 3);
  return true;
}
