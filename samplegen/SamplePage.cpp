// SamplePage.cpp: lays out and renders the synthetic scanned page.
//
// Rendering: every element is a set of shapes with an analytic coverage
// (distance to a stroke's centre line, to a ring's circle, overlap with a
// rectangle). Each colour channel samples the coverage at its own
// misregistered offset, and shapes are combined by taking the darker value
// per channel, which does not depend on their order. Only +, -, *, / and
// sqrt are used, so the bytes are the same on every IEEE platform.
#include "samplegen/SamplePage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "samplegen/Glyphs.h"

namespace samplegen {
namespace {

// splitmix64: a small, well-mixed, portable generator.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An integer in [lo, hi].
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::uint64_t state_;
};

std::uint64_t mix(std::uint64_t v) { return Random(v).next(); }

struct Rgb {
  int r, g, b;
};

struct Shift {
  double dx, dy;
};

// The page being rendered: pixel memory and the channels' misregistration.
struct Canvas {
  unsigned char* pixels;
  std::size_t stride;
  int width, height;
  Shift shift[3];  // offset at which each channel sees the page
  double reach;    // the largest offset, for bounding boxes
};

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Darkens the pixel's channel c towards ink by coverage cov.
void paint(Canvas& canvas, int x, int y, int c, double cov, int ink) {
  if (cov <= 0.0) return;
  const int value = static_cast<int>(255.0 - cov * (255 - ink) + 0.5);
  unsigned char& p = canvas.pixels[static_cast<std::size_t>(y) * canvas.stride +
                                   3 * static_cast<std::size_t>(x) + c];
  if (value < p) p = static_cast<unsigned char>(value);
}

// Runs cover(px, py) for every channel of every pixel whose centre lies
// within the box (page coordinates) widened by the misregistration.
template <typename Cover>
void fill(Canvas& canvas, double x0, double y0, double x1, double y1, const Rgb& ink, Cover cover) {
  const int left = std::max(0, static_cast<int>(std::floor(x0 - canvas.reach - 1.0)));
  const int top = std::max(0, static_cast<int>(std::floor(y0 - canvas.reach - 1.0)));
  const int right =
      std::min(canvas.width - 1, static_cast<int>(std::ceil(x1 + canvas.reach + 1.0)));
  const int bottom =
      std::min(canvas.height - 1, static_cast<int>(std::ceil(y1 + canvas.reach + 1.0)));
  const int inks[3] = {ink.r, ink.g, ink.b};
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double px = x + 0.5 - canvas.shift[c].dx;
        const double py = y + 0.5 - canvas.shift[c].dy;
        paint(canvas, x, y, c, cover(px, py), inks[c]);
      }
    }
  }
}

// A stroke of width w along the segment (ax, ay)-(bx, by), anti-aliased
// over one pixel.
void stroke(Canvas& canvas, double ax, double ay, double bx, double by, double w, const Rgb& ink) {
  const double half = w / 2.0;
  const double ux = bx - ax, uy = by - ay;
  const double len2 = ux * ux + uy * uy;
  fill(canvas, std::min(ax, bx) - half, std::min(ay, by) - half, std::max(ax, bx) + half,
       std::max(ay, by) + half, ink, [&](double px, double py) {
         double t = len2 > 0.0 ? ((px - ax) * ux + (py - ay) * uy) / len2 : 0.0;
         t = clamp01(t);
         const double dx = px - (ax + t * ux), dy = py - (ay + t * uy);
         return clamp01(half + 0.5 - std::sqrt(dx * dx + dy * dy));
       });
}

void ring(Canvas& canvas, double cx, double cy, double radius, double w, const Rgb& ink) {
  const double half = w / 2.0;
  const double outer = radius + half;
  fill(canvas, cx - outer, cy - outer, cx + outer, cy + outer, ink, [&](double px, double py) {
    const double dx = px - cx, dy = py - cy;
    return clamp01(half + 0.5 - std::fabs(std::sqrt(dx * dx + dy * dy) - radius));
  });
}

void bar(Canvas& canvas, double x0, double y0, double x1, double y1, const Rgb& ink) {
  fill(canvas, x0, y0, x1, y1, ink, [&](double px, double py) {
    const double cx = clamp01(std::min(px + 0.5, x1) - std::max(px - 0.5, x0));
    const double cy = clamp01(std::min(py + 0.5, y1) - std::max(py - 0.5, y0));
    return cx * cy;
  });
}

// Draws one glyph with its baseline at y and its left edge at x.
void glyph(Canvas& canvas, const Glyph& g, double x, double y, double advance, double xHeight,
           double w, const Rgb& ink) {
  for (const Polyline& line : g.strokes) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      stroke(canvas, x + line[k - 1].u * advance, y - line[k - 1].v * xHeight,
             x + line[k].u * advance, y - line[k].v * xHeight, w, ink);
    }
  }
}

PageRect clip(double x0, double y0, double x1, double y1, const Canvas& canvas) {
  const auto to = [](double v, int hi) {
    return static_cast<unsigned int>(std::min<double>(hi, std::max(0.0, std::floor(v))));
  };
  PageRect r;
  r.left = to(x0, canvas.width);
  r.top = to(y0, canvas.height);
  r.right = to(std::ceil(x1), canvas.width);
  r.bottom = to(std::ceil(y1), canvas.height);
  return r;
}

bool overlaps(double top, double bottom, const PageRect& r) {
  return !r.empty() && top < r.bottom && bottom > r.top;
}

// Scanner noise: the same small darkening on all three channels plus at
// most one unit per channel, so that paper and ink stay neutral.
void addNoise(Canvas& canvas, std::uint64_t seed) {
  for (int y = 0; y < canvas.height; ++y) {
    unsigned char* line = canvas.pixels + static_cast<std::size_t>(y) * canvas.stride;
    for (int x = 0; x < canvas.width; ++x) {
      const std::uint64_t h =
          mix(seed ^ (static_cast<std::uint64_t>(y) << 32) ^ static_cast<std::uint64_t>(x));
      const int common = static_cast<int>(h & 3u);
      for (int c = 0; c < 3; ++c) {
        const int v = line[3 * x + c] - common - static_cast<int>((h >> (8 + c)) & 1u);
        line[3 * x + c] = static_cast<unsigned char>(v < 0 ? 0 : v);
      }
    }
  }
}

}  // namespace

std::size_t defaultStride(unsigned int nWidth) {
  return (static_cast<std::size_t>(nWidth) * 3 + 3) / 4 * 4;
}

SampleLayout renderSamplePage(const SamplePageParams& params, unsigned char* pPixels,
                              std::size_t nStride) {
  Canvas canvas;
  canvas.pixels = pPixels;
  canvas.stride = nStride;
  canvas.width = static_cast<int>(params.width);
  canvas.height = static_cast<int>(params.height);
  const double dpi = std::max(50u, params.dpi);
  // Misregistration of a pixel or two at 300 and 600 DPI (less below):
  // red right and down, blue left.
  const double shift = std::max(0.5, dpi / 300.0);
  canvas.shift[0] = {shift, shift / 2.0};
  canvas.shift[1] = {0.0, 0.0};
  canvas.shift[2] = {-shift * 0.75, 0.0};
  canvas.reach = shift + 1.0;
  for (int y = 0; y < canvas.height; ++y) {
    std::fill_n(pPixels + static_cast<std::size_t>(y) * nStride, 3 * std::size_t{params.width},
                static_cast<unsigned char>(255));
  }

  Random random(params.seed);
  const double w = canvas.width, h = canvas.height;
  const double margin = std::min({dpi * 0.6, w / 12.0, h / 12.0});
  const double xHeight = std::max(6.0, dpi * 0.075);
  const double strokeWidth = std::max(3.0, dpi * 0.012);
  const double advance = xHeight * 0.8 + strokeWidth;
  const double pitch = xHeight * 2.4;

  SampleLayout layout;
  layout.text = clip(margin, margin, w - margin, h - margin, canvas);

  // The stamp sits in the top right corner of the text block, the rule at
  // two fifths of the page; text keeps clear of both.
  const double radius = std::min({dpi * 0.5, (w - 2 * margin) / 5.0, (h - 2 * margin) / 5.0});
  const double ringWidth = std::max(2.0, dpi * 0.03);
  const double cx = w - margin - radius - ringWidth, cy = margin + radius + ringWidth;
  const Rgb stampInk = {190, 30, 45};
  if (radius > 4 * ringWidth) {
    layout.stamp = clip(cx - radius - ringWidth, cy - radius - ringWidth, cx + radius + ringWidth,
                        cy + radius + ringWidth, canvas);
    ring(canvas, cx, cy, radius, ringWidth, stampInk);
    ring(canvas, cx, cy, radius * 0.78, ringWidth / 2.0, stampInk);
    const double stampHeight = radius * 0.3, stampAdvance = stampHeight * 0.8 + ringWidth;
    const int letters = 4;
    double x = cx - letters * stampAdvance / 2.0;
    for (int k = 0; k < letters; ++k, x += stampAdvance) {
      glyph(canvas, glyphs()[random.between(0, static_cast<int>(glyphs().size()) - 1)], x,
            cy + stampHeight / 2.0, stampAdvance, stampHeight, ringWidth * 0.8, stampInk);
    }
  }
  const double ruleY = std::floor(h * 0.4);
  const double ruleWidth = std::max(1.0, std::floor(dpi / 300.0));
  const Rgb ruleInk = {40, 70, 190};
  if (h > 2 * margin + 4 * pitch) {
    layout.rule = clip(margin, ruleY, w - margin, ruleY + ruleWidth, canvas);
    bar(canvas, margin, ruleY, w - margin, ruleY + ruleWidth, ruleInk);
  }
  PageRect keepClear = layout.stamp;
  if (!keepClear.empty())
    keepClear.left = static_cast<unsigned int>(std::max(0.0, keepClear.left - advance));

  for (double baseline = margin + xHeight * 1.5; baseline + xHeight * 0.5 < h - margin;
       baseline += pitch) {
    const double top = baseline - xHeight * 1.5, bottom = baseline + xHeight * 0.5;
    if (overlaps(top - pitch / 2, bottom + pitch / 2, layout.rule)) continue;
    const double lineEnd = overlaps(top, bottom, keepClear) ? keepClear.left : w - margin;
    const int shade = random.between(20, 55);
    const Rgb ink = {shade, shade, shade};
    double x = margin;
    while (true) {
      const int letters = random.between(2, 9);
      if (x + letters * advance > lineEnd) break;
      for (int k = 0; k < letters; ++k, x += advance) {
        glyph(canvas, glyphs()[random.between(0, static_cast<int>(glyphs().size()) - 1)], x,
              baseline, advance - strokeWidth, xHeight, strokeWidth, ink);
      }
      x += advance * 0.7;
    }
  }
  addNoise(canvas, mix(params.seed ^ 0x5EEDull));
  return layout;
}

SamplePage makeSamplePage(const SamplePageParams& params, std::size_t nStride) {
  SamplePage page;
  page.params = params;
  page.stride = nStride == 0 ? defaultStride(params.width) : nStride;
  if (page.stride < 3 * std::size_t{params.width}) {
    throw std::invalid_argument("stride below width * 3");
  }
  page.pixels.assign(page.stride * params.height, 0);
  page.layout = renderSamplePage(params, page.pixels.data(), page.stride);
  return page;
}

SamplePageParams a4Page(unsigned int nDpi, std::uint64_t seed) {
  SamplePageParams p;
  p.dpi = nDpi;
  p.seed = seed;
  // 2480 x 3508 at 300 DPI is the usual A4 scan; other resolutions scale it.
  p.width = static_cast<unsigned int>((2480ull * nDpi + 150) / 300);
  p.height = static_cast<unsigned int>((3508ull * nDpi + 150) / 300);
  return p;
}

}  // namespace samplegen
