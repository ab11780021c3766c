// Estimate.h: measures a page's channel misregistration from its own top
// lines.
//
// The look-ahead band (the first max(256, dpi) lines, widened to 2 and then
// 3 x dpi lines when they hold too few edges) is cut into six zones across
// the width. In each zone the gradients of red and of blue are correlated
// with those of green at the edge pixels of green, over integer offsets
// within +-3 px; the peak is refined to 1/32 px by a parabola taken as an
// exact integer fraction. One vertical offset per channel and a horizontal
// offset that may grow linearly toward the edges are fitted to the zones,
// weighted by their edge counts; the band is then realigned with the fit
// and the residual measured again, up to three times. Zones with too few
// edges are left out; with none, the shifts are zero.
//
// Integer arithmetic only: the same lines give the same shifts everywhere,
// whatever the strips, bands or threads that deliver them.
//
// Thread safety: pure functions. Errors: none; throws std::bad_alloc.
// Units: pixels, lines, dots per inch; offsets in 1/32 px.
#ifndef FR_REALIGN_ESTIMATE_H
#define FR_REALIGN_ESTIMATE_H

#include <cstddef>
#include <cstdint>

#include "realign/Shifts.h"

namespace fr::realign {

// The most lines the estimator looks at for a page of `height` lines:
// min(height, 3 * dpi). A caller buffers that many lines from the top.
std::uint32_t LookAheadLines(unsigned dpi, std::uint32_t height);

// Estimates the shifts from the first `lines` lines of a page `width`
// pixels wide, 3 bytes a pixel (red first), `stride` bytes apart.
// REQUIRES: lines == LookAheadLines(dpi, page height), so that the result
// depends on the page alone.
Shifts EstimateShifts(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t lines, unsigned dpi);

// The paper's chroma alone (Shifts::paperI and paperQ, the rest zero) from
// the same lines, as EstimateShifts measures it.
Shifts MeasurePaper(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                    std::uint32_t lines);

}  // namespace fr::realign

#endif  // FR_REALIGN_ESTIMATE_H
