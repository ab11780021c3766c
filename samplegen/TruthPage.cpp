// TruthPage.cpp: draws the ground-truth scene at 4x and scans it.
//
// Drawing: a shape covers the subpixels whose centres lie inside it (the 4x
// grid anti-aliases it once integrated). Opaque inks take the darker value
// per channel, so overlapping strokes of one glyph do not darken each
// other; the highlighter multiplies, as a translucent ink does.
#include "samplegen/TruthPage.h"

#include <algorithm>
#include <cmath>

#include "samplegen/Glyphs.h"

namespace samplegen {
namespace {

constexpr int kSub = 4;  // subpixels per scan pixel, each way

struct Rgb {
  int r, g, b;
};

bool neutralInk(const Rgb& c) { return c.r == c.g && c.g == c.b && c.r < 128; }

// splitmix64, as the demo page uses.
std::uint64_t mix(std::uint64_t v) {
  std::uint64_t z = v + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Canvas {
 public:
  explicit Canvas(TruthScene& scene)
      : s_(scene),
        w4_(static_cast<int>(scene.width) * kSub),
        h4_(static_cast<int>(scene.height) * kSub) {}

  double dpi() const { return s_.dpi; }

  // Where the page being drawn starts, in inches from the scene's top: the
  // coordinates given to Paint and Fill (and to inside()) are the page's.
  void SetTop(double inches) { top_ = inches; }

  // Paints every subpixel whose centre (in scan pixels) satisfies inside(),
  // within the box [x0, x1] x [y0, y1] given in inches.
  template <typename Inside>
  void Paint(double x0, double y0, double x1, double y1, const Rgb& ink, bool multiply,
             Inside inside) {
    const double d = s_.dpi * kSub;
    y0 += top_;
    y1 += top_;
    const int left = std::max(0, static_cast<int>(std::floor(x0 * d)) - 1);
    const int top = std::max(0, static_cast<int>(std::floor(y0 * d)) - 1);
    const int right = std::min(w4_ - 1, static_cast<int>(std::ceil(x1 * d)) + 1);
    const int bottom = std::min(h4_ - 1, static_cast<int>(std::ceil(y1 * d)) + 1);
    const unsigned char label = neutralInk(ink) ? kLabelInk : kLabelColour;
    const int inks[3] = {ink.r, ink.g, ink.b};
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) {
        // The subpixel's centre in inches.
        if (!inside((x + 0.5) / d, (y + 0.5) / d - top_)) continue;
        unsigned char* p = &s_.rgb[(static_cast<std::size_t>(y) * w4_ + x) * 3];
        for (int c = 0; c < 3; ++c) {
          const int v = multiply ? (p[c] * inks[c] + 127) / 255 : std::min<int>(p[c], inks[c]);
          p[c] = static_cast<unsigned char>(v);
        }
        s_.labels[static_cast<std::size_t>(y / kSub) * s_.width + x / kSub] |= label;
      }
    }
  }

  // Sets the subpixels of a box to colour(u, v), u and v running 0..1 across it.
  template <typename Colour>
  void Fill(double x0, double y0, double x1, double y1, Colour colour) {
    const double d = s_.dpi * kSub;
    y0 += top_;
    y1 += top_;
    const int left = std::max(0, static_cast<int>(x0 * d)), right = std::min(w4_, int(x1 * d));
    const int top = std::max(0, static_cast<int>(y0 * d)), bottom = std::min(h4_, int(y1 * d));
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const Rgb c = colour((x - left + 0.5) / (right - left), (y - top + 0.5) / (bottom - top));
        unsigned char* p = &s_.rgb[(static_cast<std::size_t>(y) * w4_ + x) * 3];
        p[0] = static_cast<unsigned char>(c.r);
        p[1] = static_cast<unsigned char>(c.g);
        p[2] = static_cast<unsigned char>(c.b);
        s_.labels[static_cast<std::size_t>(y / kSub) * s_.width + x / kSub] |= kLabelColour;
      }
    }
  }

 private:
  TruthScene& s_;
  int w4_, h4_;
  double top_ = 0.0;
};

// A stroke of width w (inches) along a segment, with round ends.
void Stroke(Canvas& c, double ax, double ay, double bx, double by, double w, const Rgb& ink) {
  const double half = w / 2.0, ux = bx - ax, uy = by - ay, len2 = ux * ux + uy * uy;
  c.Paint(std::min(ax, bx) - half, std::min(ay, by) - half, std::max(ax, bx) + half,
          std::max(ay, by) + half, ink, false, [&](double px, double py) {
            double t = len2 > 0.0 ? ((px - ax) * ux + (py - ay) * uy) / len2 : 0.0;
            t = std::min(1.0, std::max(0.0, t));
            const double dx = px - (ax + t * ux), dy = py - (ay + t * uy);
            return dx * dx + dy * dy <= half * half;
          });
}

void Box(Canvas& c, double x0, double y0, double x1, double y1, const Rgb& ink, bool multiply) {
  c.Paint(x0, y0, x1, y1, ink, multiply,
          [&](double px, double py) { return px >= x0 && px < x1 && py >= y0 && py < y1; });
}

// An ellipse (filled when w is 0, else its outline of width w).
void Ellipse(Canvas& c, double cx, double cy, double rx, double ry, double w, const Rgb& ink) {
  const double ox = rx + w, oy = ry + w;
  c.Paint(cx - ox, cy - oy, cx + ox, cy + oy, ink, false, [&](double px, double py) {
    const double u = (px - cx) / rx, v = (py - cy) / ry, r2 = u * u + v * v;
    if (w == 0.0) return r2 <= 1.0;
    // The ring of width w about the ellipse, measured along the radius.
    const double r = std::sqrt(r2), edge = w / (2.0 * std::min(rx, ry));
    return r >= 1.0 - edge && r <= 1.0 + edge;
  });
}

struct TextStyle {
  double xHeight;  // inches
  double stroke;   // inches
  Rgb ink;
};

// One glyph with its baseline at y and left edge at x; returns the advance.
double DrawGlyph(Canvas& c, const Glyph& g, double x, double y, const TextStyle& t) {
  const double width = t.xHeight * 0.8;
  for (const Polyline& line : g.strokes) {
    for (std::size_t k = 1; k < line.size(); ++k) {
      Stroke(c, x + line[k - 1].u * width, y - line[k - 1].v * t.xHeight, x + line[k].u * width,
             y - line[k].v * t.xHeight, t.stroke, t.ink);
    }
  }
  return width + t.stroke * 1.6;
}

// Words of random glyphs from x0 to x1 along a baseline; the inks of the
// words cycle through `inks` (most of them the body ink).
void TextLine(Canvas& c, std::uint64_t& seed, double x0, double x1, double baseline,
              TextStyle style, const std::vector<Rgb>& inks) {
  const auto& table = glyphs();
  double x = x0;
  for (std::size_t word = 0;; ++word) {
    seed = mix(seed);
    const int letters = 2 + static_cast<int>(seed % 6);
    const double advance = style.xHeight * 0.8 + style.stroke * 1.6;
    if (x + letters * advance > x1) break;
    style.ink = inks[word % inks.size()];
    for (int k = 0; k < letters; ++k) {
      seed = mix(seed);
      x += DrawGlyph(c, table[seed % table.size()], x, baseline, style);
    }
    x += advance * 0.8;
  }
}

const Rgb kBlack = {25, 25, 25};

void DrawText(Canvas& c, std::uint64_t& seed) {
  const TextStyle body = {0.055, 0.011, kBlack};
  const TextStyle heading = {0.08, 0.016, kBlack};
  const Rgb navy = {30, 50, 150}, red = {190, 30, 30}, green = {30, 120, 50};
  TextLine(c, seed, 0.08, 1.9, 0.18, heading, {navy, navy, red});
  // Black body text with a coloured word now and then.
  const std::vector<Rgb> bodyInks = {kBlack, kBlack, kBlack, red, kBlack, kBlack, green};
  for (double baseline : {0.36, 0.49, 0.62, 0.75}) {
    TextLine(c, seed, 0.08, 1.18, baseline, body, bodyInks);
  }
  TextLine(c, seed, 0.08, 1.2, 0.95, body, {kBlack});
  for (double baseline : {1.10, 1.23}) TextLine(c, seed, 0.08, 1.9, baseline, body, {kBlack});
}

// A smooth colour field with dark-edged round detail, as in a photograph.
void DrawPhoto(Canvas& c) {
  const double x0 = 1.28, y0 = 0.26, x1 = 1.92, y1 = 0.76;
  c.Fill(x0, y0, x1, y1, [](double u, double v) {
    return Rgb{static_cast<int>(80 + 120 * u), static_cast<int>(150 - 50 * v),
               static_cast<int>(190 - 110 * u * v)};
  });
  const double lineWidth = 0.006;
  const Rgb outline = {50, 35, 25};
  Ellipse(c, 1.45, 0.42, 0.09, 0.09, 0.0, {230, 140, 40});
  Ellipse(c, 1.45, 0.42, 0.09, 0.09, lineWidth, outline);
  Ellipse(c, 1.72, 0.58, 0.12, 0.08, 0.0, {150, 60, 150});
  Ellipse(c, 1.72, 0.58, 0.12, 0.08, lineWidth, outline);
  Stroke(c, 1.32, 0.70, 1.88, 0.66, lineWidth, outline);
}

void DrawGraphics(Canvas& c) {
  const double hair = std::max(1.0 / c.dpi(), 0.004);
  Box(c, 0.08, 0.80, 1.9, 0.80 + hair, {200, 40, 40}, false);     // below the body text
  Box(c, 1.22, 0.26, 1.22 + hair, 0.76, {40, 70, 200}, false);    // between text and photo
  Box(c, 0.045, 0.26, 0.045 + hair, 0.80, {30, 150, 60}, false);  // left of the text
  // The highlighter over a line of text.
  Box(c, 0.30, 0.895, 0.90, 0.975, {250, 235, 70}, true);
  // A leaf with a black outline and a dark vein.
  Ellipse(c, 1.56, 0.93, 0.16, 0.065, 0.0, {70, 160, 60});
  Ellipse(c, 1.56, 0.93, 0.16, 0.065, 0.011, kBlack);
  Stroke(c, 1.42, 0.93, 1.70, 0.93, 0.005, {30, 80, 30});
  // A round stamp over the last text lines.
  const Rgb stampInk = {190, 30, 45};
  Ellipse(c, 1.62, 1.17, 0.17, 0.17, 0.018, stampInk);
  Ellipse(c, 1.62, 1.17, 0.13, 0.13, 0.008, stampInk);
  std::uint64_t seed = 77;
  TextLine(c, seed, 1.52, 1.75, 1.20, {0.05, 0.01, stampInk}, {stampInk});
}

void DrawSwatches(Canvas& c, std::uint64_t& seed) {
  const Rgb colours[] = {{220, 30, 30},  {30, 170, 50},  {30, 60, 210}, {20, 180, 210},
                         {200, 40, 170}, {240, 220, 20}, {240, 130, 20}};
  const TextStyle label = {0.05, 0.01, kBlack};
  double x = 0.08;
  for (const Rgb& colour : colours) {
    Box(c, x, 1.32, x + 0.12, 1.44, colour, false);
    const auto& table = glyphs();
    double lx = x + 0.14;
    for (int k = 0; k < 2; ++k) {
      seed = mix(seed);
      lx += DrawGlyph(c, table[seed % table.size()], lx, 1.44, label);
    }
    x += 0.26;
  }
}

// A photo over the whole width of a band `height` inches tall: a smooth
// colour field with round detail and dark outlines, and no text.
void DrawPhotoBand(Canvas& c, double height) {
  c.Fill(0.0, 0.0, 2.0, height, [](double u, double v) {
    return Rgb{static_cast<int>(60 + 150 * u * v), static_cast<int>(170 - 70 * u),
               static_cast<int>(120 + 100 * v - 60 * u)};
  });
  const Rgb outline = {50, 35, 25};
  const double lineWidth = 0.006;
  Ellipse(c, 0.45, 0.4 * height, 0.22, 0.18, 0.0, {230, 150, 60});
  Ellipse(c, 0.45, 0.4 * height, 0.22, 0.18, lineWidth, outline);
  Ellipse(c, 1.35, 0.55 * height, 0.30, 0.22, 0.0, {140, 70, 160});
  Ellipse(c, 1.35, 0.55 * height, 0.30, 0.22, lineWidth, outline);
  Stroke(c, 0.1, 0.85 * height, 1.9, 0.8 * height, lineWidth, outline);
}

// A coloured grid of 0.5 pt lines (1/144 inch) every 0.12 inch, as on a
// form or graph paper: thin legitimate colour that a fringe filter must keep.
void DrawGrid(Canvas& c, double height) {
  const double line = 1.0 / 144.0, step = 0.12;
  const Rgb ink = {60, 110, 210};
  for (double y = 0.04; y + line < height - 0.02; y += step)
    Box(c, 0.08, y, 1.92, y + line, ink, false);
  for (double x = 0.08; x + line < 1.92; x += step)
    Box(c, x, 0.04, x + line, height - 0.04, ink, false);
}

// A smooth periodic wave of period 1 between -1 and 1: two parabolic arcs.
double Wave(double phase) {
  const double t = phase - std::floor(phase);
  return t < 0.5 ? 16.0 * t * (0.5 - t) : -16.0 * (t - 0.5) * (1.0 - t);
}

// The Gaussian of sigma 0.5 at 0, 1 and 2 pixels: exp(-2 k^2).
constexpr double kBlurTaps[3] = {1.0, 0.1353352832366127, 0.00033546262790251185};

// One channel of the scan before blur and noise: each pixel averages its
// 4 x 4 subpixels, sampled bilinearly at the channel's displacement.
void Integrate(const TruthScene& s, int channel, const ChannelShift& shift, double* out) {
  const int w4 = static_cast<int>(s.width) * kSub, h4 = static_cast<int>(s.height) * kSub;
  const double half = s.width / 2.0;
  const double period = shift.wobbleInches * s.dpi;
  const auto at = [&](int x, int y) {
    x = std::min(w4 - 1, std::max(0, x));
    y = std::min(h4 - 1, std::max(0, y));
    return static_cast<double>(s.rgb[(static_cast<std::size_t>(y) * w4 + x) * 3 + channel]);
  };
  for (unsigned y = 0; y < s.height; ++y) {
    const double along = (y + 0.5) / s.height;
    const double dy = (shift.dy + shift.driftDy * along +
                       (shift.wobbleDy != 0.0 ? shift.wobbleDy * Wave((y + 0.5) / period) : 0.0)) *
                      kSub;
    for (unsigned x = 0; x < s.width; ++x) {
      const double u = (x + 0.5 - half) / half;
      const double dx = (shift.dx + shift.edgeDx * u + shift.edgeCurve * u * u * u) * kSub;
      const double fx0 = std::floor(-dx), fy0 = std::floor(-dy);
      const double fx = -dx - fx0, fy = -dy - fy0;
      const int ox = static_cast<int>(fx0), oy = static_cast<int>(fy0);
      double sum = 0.0;
      for (int j = 0; j < kSub; ++j) {
        const int sy = static_cast<int>(y) * kSub + j + oy;
        for (int i = 0; i < kSub; ++i) {
          const int sx = static_cast<int>(x) * kSub + i + ox;
          const double top = at(sx, sy) * (1.0 - fx) + at(sx + 1, sy) * fx;
          const double bottom = at(sx, sy + 1) * (1.0 - fx) + at(sx + 1, sy + 1) * fx;
          sum += top * (1.0 - fy) + bottom * fy;
        }
      }
      out[static_cast<std::size_t>(y) * s.width + x] = sum / (kSub * kSub);
    }
  }
}

// Separable blur with the edge pixels repeated.
void Blur(std::vector<double>& plane, unsigned width, unsigned height) {
  const double norm = kBlurTaps[0] + 2.0 * (kBlurTaps[1] + kBlurTaps[2]);
  std::vector<double> tmp(plane.size());
  const auto pass = [&](const std::vector<double>& src, std::vector<double>& dst, bool across) {
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        double sum = 0.0;
        for (int k = -2; k <= 2; ++k) {
          const int px = across ? std::min<int>(width - 1, std::max<int>(0, int(x) + k)) : int(x);
          const int py = across ? int(y) : std::min<int>(height - 1, std::max<int>(0, int(y) + k));
          sum += src[static_cast<std::size_t>(py) * width + px] * kBlurTaps[k < 0 ? -k : k];
        }
        dst[static_cast<std::size_t>(y) * width + x] = sum / norm;
      }
    }
  };
  pass(plane, tmp, true);
  pass(tmp, plane, false);
}

// Approximately normal noise of unit variance: the sum of 12 uniform
// values minus 6, from three hashes of the pixel and channel.
double Noise(std::uint64_t seed, unsigned x, unsigned y, int channel) {
  double sum = 0.0;
  std::uint64_t h = seed ^ (static_cast<std::uint64_t>(y) << 40) ^
                    (static_cast<std::uint64_t>(x) << 8) ^ static_cast<std::uint64_t>(channel);
  for (int k = 0; k < 3; ++k) {
    h = mix(h);
    for (int part = 0; part < 4; ++part) sum += ((h >> (16 * part)) & 0xFFFFu) / 65536.0;
  }
  return sum - 6.0;
}

}  // namespace

namespace {

TruthScene BlankScene(unsigned nDpi, double heightInches) {
  TruthScene scene;
  scene.dpi = nDpi;
  scene.width = static_cast<unsigned>(2.0 * nDpi);
  scene.height = static_cast<unsigned>(heightInches * nDpi);
  const std::size_t subpixels = static_cast<std::size_t>(scene.width) * scene.height * kSub * kSub;
  scene.rgb.assign(subpixels * 3, 255);
  scene.labels.assign(static_cast<std::size_t>(scene.width) * scene.height, 0);
  return scene;
}

void DrawTestPage(Canvas& canvas, std::uint64_t seed) {
  DrawPhoto(canvas);
  DrawText(canvas, seed);
  DrawGraphics(canvas);
  DrawSwatches(canvas, seed);
}

}  // namespace

TruthScene DrawTallTruthScene(unsigned nDpi, const TallPage& layout) {
  const double page = 1.55, head = layout.top == TopInch::kText ? 0.0 : 1.0;
  TruthScene scene = BlankScene(nDpi, head + page * layout.copies + kGridBandInches);
  Canvas canvas(scene);
  if (layout.top == TopInch::kPhoto) DrawPhotoBand(canvas, head);
  double top = head;
  for (unsigned k = 0; k < layout.copies; ++k) {
    canvas.SetTop(top);
    DrawTestPage(canvas, 12 + 1000 * k);
    top += page;
    if (k == 0) {
      canvas.SetTop(top);
      DrawGrid(canvas, kGridBandInches);
      top += kGridBandInches;
    }
  }
  return scene;
}

TruthScene DrawTruthScene(unsigned nDpi, Paper paper) {
  TruthScene scene;
  scene.dpi = nDpi;
  scene.width = static_cast<unsigned>(2.0 * nDpi);
  scene.height = static_cast<unsigned>(1.55 * nDpi);
  const std::size_t subpixels = static_cast<std::size_t>(scene.width) * scene.height * kSub * kSub;
  scene.rgb.assign(subpixels * 3, 255);
  if (paper == Paper::kTinted) {
    for (std::size_t k = 0; k < subpixels; ++k) {
      scene.rgb[3 * k] = 240;
      scene.rgb[3 * k + 1] = 232;
      scene.rgb[3 * k + 2] = 205;
    }
  }
  scene.labels.assign(static_cast<std::size_t>(scene.width) * scene.height, 0);
  Canvas canvas(scene);
  DrawTestPage(canvas, 12);
  return scene;
}

std::vector<unsigned char> ScanTruthScene(const TruthScene& scene, const ScannerModel& model) {
  const std::size_t n = static_cast<std::size_t>(scene.width) * scene.height;
  std::vector<unsigned char> out(n * 3);
  std::vector<double> plane(n);
  const ChannelShift none;
  for (int c = 0; c < 3; ++c) {
    Integrate(scene, c, c == 0 ? model.red : (c == 2 ? model.blue : none), plane.data());
    if (model.blur) Blur(plane, scene.width, scene.height);
    for (unsigned y = 0; y < scene.height; ++y) {
      for (unsigned x = 0; x < scene.width; ++x) {
        const std::size_t k = static_cast<std::size_t>(y) * scene.width + x;
        double v = plane[k];
        if (model.noiseSigma > 0.0) v += model.noiseSigma * Noise(model.noiseSeed, x, y, c);
        v = std::floor(v + 0.5);
        out[k * 3 + c] = static_cast<unsigned char>(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
      }
    }
  }
  return out;
}

}  // namespace samplegen
