// Glyphs.cpp: the glyph table. Curves are polylines through fixed points of
// the unit circle, written out so that no trigonometry (whose last bits may
// differ between libraries) enters the page.
#include "samplegen/Glyphs.h"

namespace samplegen {
namespace {

// cos and sin of k * 22.5 degrees, k = 0 .. 15.
constexpr double kCos[16] = {1.0,  0.9238795325112867,  0.7071067811865476,  0.3826834323650898,
                             0.0,  -0.3826834323650898, -0.7071067811865476, -0.9238795325112867,
                             -1.0, -0.9238795325112867, -0.7071067811865476, -0.3826834323650898,
                             0.0,  0.3826834323650898,  0.7071067811865476,  0.9238795325112867};

double sinAt(int k) { return kCos[(k + 12) % 16]; }

// An elliptic arc around (cu, cv) from step a to step b counter-clockwise.
Polyline arc(double cu, double cv, double ru, double rv, int a, int b) {
  Polyline line;
  for (int k = a; k <= b; ++k) {
    line.push_back({cu + ru * kCos[k % 16], cv + rv * sinAt(k % 16)});
  }
  return line;
}

Polyline seg(double u0, double v0, double u1, double v1) { return {{u0, v0}, {u1, v1}}; }

std::vector<Glyph> build() {
  std::vector<Glyph> g;
  g.push_back({{seg(0.5, 0.0, 0.5, 1.45)}});                           // tall stem
  g.push_back({{seg(0.5, 0.0, 0.5, 1.0), seg(0.5, 1.3, 0.5, 1.42)}});  // stem and dot
  g.push_back({{seg(0.15, 0.0, 0.15, 1.0), arc(0.5, 0.62, 0.35, 0.38, 0, 8),
                seg(0.85, 0.62, 0.85, 0.0)}});                                   // arch
  g.push_back({{arc(0.5, 0.5, 0.38, 0.5, 0, 16)}});                              // bowl
  g.push_back({{arc(0.52, 0.5, 0.38, 0.5, 2, 14)}});                             // open bowl
  g.push_back({{seg(0.12, 0.5, 0.88, 0.5), arc(0.5, 0.5, 0.38, 0.5, 0, 14)}});   // barred bowl
  g.push_back({{{{0.08, 1.0}, {0.5, 0.0}, {0.92, 1.0}}}});                       // vee
  g.push_back({{seg(0.1, 1.0, 0.9, 0.0), seg(0.1, 0.0, 0.9, 1.0)}});             // cross
  g.push_back({{seg(0.4, 0.0, 0.4, 1.3), seg(0.1, 1.0, 0.8, 1.0)}});             // post and bar
  g.push_back({{arc(0.45, 0.5, 0.33, 0.5, 0, 16), seg(0.8, 0.0, 0.8, 1.45)}});   // bowl, ascender
  g.push_back({{arc(0.55, 0.5, 0.33, 0.5, 0, 16), seg(0.2, 1.0, 0.2, -0.45)}});  // descender, bowl
  g.push_back({{{{0.1, 1.0}, {0.9, 1.0}, {0.1, 0.0}, {0.9, 0.0}}}});             // zigzag
  g.push_back({{arc(0.5, 0.75, 0.33, 0.25, 2, 12), arc(0.5, 0.25, 0.33, 0.25, 10, 20)}});  // ess
  g.push_back({{seg(0.15, 0.0, 0.15, 1.45), {{0.85, 1.0}, {0.15, 0.4}, {0.85, 0.0}}}});    // kay
  return g;
}

}  // namespace

const std::vector<Glyph>& glyphs() {
  static const std::vector<Glyph> table = build();
  return table;
}

}  // namespace samplegen
