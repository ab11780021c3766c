// Glyphs.h: the letter-like shapes of the sample page's text.
//
// A glyph is a few polylines in a unit cell: u runs from 0 (left) to 1
// (right) across the advance, v from 0 (baseline) to 1 (x-height), with
// ascenders up to 1.45 and descenders down to -0.45: stems, bowls, arches,
// diagonals and bars with the widths, curves and joins of text.
//
// Thread safety: glyphs() builds its table once, safely, on first use.
#ifndef FR_SAMPLEGEN_GLYPHS_H
#define FR_SAMPLEGEN_GLYPHS_H

#include <vector>

namespace samplegen {

struct GlyphPoint {
  double u, v;
};

using Polyline = std::vector<GlyphPoint>;

struct Glyph {
  std::vector<Polyline> strokes;
};

// The shapes to draw from; never empty.
const std::vector<Glyph>& glyphs();

}  // namespace samplegen

#endif  // FR_SAMPLEGEN_GLYPHS_H
