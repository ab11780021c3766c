// ReferenceFilter.cpp: see ReferenceFilter.h. Written independently of the
// engine's code: its own conversions, window walk and full sort.
#include "testing/ReferenceFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace reference {
namespace {

// Filters an image by replacing the colour of suspicious pixels while keeping their brightness.
// filterImage() chooses a window from the resolution and copies pixels too near the border;
// filterPixel() decides the rest. That function converts the window to Yiq, tests brightness and
// colour strength against mid-levels found in the window, and converts back with median i and q.
// Windows are read from the source only, so earlier output does not influence later pixels.
struct Yiq {
  double y, i, q;
};

Yiq toYiq(const unsigned char* p) {
  const double r = p[0], g = p[1], b = p[2];
  Yiq out;
  out.y = r * 0.299 + g * 0.587 + b * 0.114;
  out.i = r * 0.596 - g * 0.274 - b * 0.322;
  out.q = r * 0.211 - g * 0.523 + b * 0.312;
  return out;
}

// Clamps first and then drops the fraction without rounding: 254.9 gives 254, -3 gives 0 and 300
// gives 255.
unsigned char toByte(double v) {
  const double c = std::min(255.0, std::max(0.0, v));
  return static_cast<unsigned char>(static_cast<std::int32_t>(c));
}

double chroma(const Yiq& p) { return std::fabs(p.i) + std::fabs(p.q); }
double trunc32(double v) { return static_cast<double>(static_cast<std::int32_t>(v)); }

struct Window {
  unsigned int size;       // lines and pixels on a side
  unsigned int step;       // between sampled lines and pixels
  unsigned int threshold;  // least hits
};

// The sizes are odd and the steps reach the centre, so the pixel itself is one of its samples.
// Size 9 with step 2 samples offsets 0, 2, 4, 6 and 8, which makes 25 samples; the other two
// windows give 9.
Window windowFor(unsigned int dpi) {
  if (dpi >= 600) return {9, 2, 5};
  if (dpi >= 300) return {5, 2, 1};
  return {3, 1, 1};
}

// The rule for the pixel at (x, y), whose whole window lies inside the
// image. Writes the pixel's 3 output bytes.
void filterPixel(const unsigned char* src, std::size_t stride, unsigned int x, unsigned int y,
                 const Window& w, unsigned char* out) {
  const unsigned char* self = src + y * stride + 3 * std::size_t{x};
  std::memcpy(out, self, 3);
  const Yiq m = toYiq(self);
  // Bright or nearly colourless pixels keep the bytes copied above; the later early return relies
  // on that copy as well.
  if (!(m.y < 254.0 && chroma(m) >= 10.0)) return;

  const unsigned int half = w.size / 2;
  std::vector<Yiq> samples;
  for (unsigned int dy = 0; dy < w.size; dy += w.step) {
    for (unsigned int dx = 0; dx < w.size; dx += w.step) {
      samples.push_back(toYiq(src + (y - half + dy) * stride + 3 * std::size_t{x - half + dx}));
    }
  }
  // The start values also act as limits: if every sample has a chroma above 100, minC stays at
  // 100.
  double maxY = 0.0, minY = 255.0, maxC = 0.0, minC = 100.0;
  std::size_t coloured = 0;
  for (const Yiq& s : samples) {
    const double c = chroma(s);
    if (c >= 10.0) ++coloured;
    if (c > maxC) maxC = trunc32(c);
    if (c < minC) minC = trunc32(c);
    if (s.y > maxY) maxY = trunc32(s.y);
    if (s.y < minY) minY = trunc32(s.y);
  }
  // The halving is done on integers: a maximum of 40 and a minimum of 5 give 45 / 2 = 22, not
  // 22.5.
  const double midC = static_cast<double>(static_cast<std::int32_t>(maxC + minC) / 2);
  const double midY = static_cast<double>(static_cast<std::int32_t>(maxY + minY) / 2);
  unsigned int hits = 0;
  for (const Yiq& s : samples) {
    if (chroma(s) < midC && s.y < midY) ++hits;
  }
  const std::size_t k = samples.size();
  // A window needs enough samples that are both darker and less coloured than the middle, and at
  // most half may be coloured: with 9 samples 4 pass and 5 do not.
  if (hits < w.threshold || coloured > k / 2) return;

  std::vector<double> is, qs;
  for (const Yiq& s : samples) {
    is.push_back(s.i);
    qs.push_back(s.q);
  }
  // i and q are sorted separately, so the two medians may come from different samples. The sample
  // count is odd, which makes k / 2 the exact middle: index 4 of 9.
  std::sort(is.begin(), is.end());
  std::sort(qs.begin(), qs.end());
  const double i = is[k / 2], q = qs[k / 2];
  out[0] = toByte(1.0 * m.y + 0.956 * i + 0.621 * q);
  out[1] = toByte(1.0 * m.y - 0.272 * i - 0.647 * q);
  out[2] = toByte(1.0 * m.y - 1.106 * i + 1.703 * q);
}

}  // namespace

void filterImage(const unsigned char* pSource, unsigned char* pDestination, unsigned int nWidth,
                 unsigned int nHeight, std::size_t nStride, unsigned int nDpi) {
  const Window w = windowFor(nDpi);
  const unsigned int half = w.size / 2;
  for (unsigned int y = 0; y < nHeight; ++y) {
    for (unsigned int x = 0; x < nWidth; ++x) {
      unsigned char* out = pDestination + y * nStride + 3 * std::size_t{x};
      // The sums are on the left because subtracting half from a smaller width or height would
      // wrap around. With half = 2 and a width of 10, x from 2 to 7 is inside.
      const bool inside = y >= half && y + half < nHeight && x >= half && x + half < nWidth;
      if (inside) {
        filterPixel(pSource, nStride, x, y, w, out);
      } else {
        std::memcpy(out, pSource + y * nStride + 3 * std::size_t{x}, 3);
      }
    }
  }
}

}  // namespace reference
