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
// Thread safety: pure functions; given a task runner, their work runs on
// it, the result the same. Errors: none; throws std::bad_alloc (and what a
// runner throws).
// Units: pixels, lines, dots per inch; offsets in 1/32 px.
#ifndef FR_REALIGN_ESTIMATE_H
#define FR_REALIGN_ESTIMATE_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "realign/Shifts.h"

namespace fr::realign {

// Runs body(0) to body(count - 1), in any order and on any threads, and
// returns when all have run; an exception that a body throws is thrown
// again from it. Empty, the bodies run one after another on the calling
// thread. The estimate's correlations and sums are cut into such bodies,
// each adding integers of its own, so the result is the same either way.
using Tasks =
    std::function<void(std::uint32_t count, const std::function<void(std::uint32_t)>& body)>;

// The most lines the estimator looks at for a page of `height` lines:
// min(height, 3 * dpi). A caller buffers that many lines from the top.
std::uint32_t LookAheadLines(unsigned dpi, std::uint32_t height);

// Estimates the shifts from the first `lines` lines of a page `width`
// pixels wide, 3 bytes a pixel (red first), `stride` bytes apart.
// REQUIRES: lines == LookAheadLines(dpi, page height), so that the result
// depends on the page alone.
Shifts EstimateShifts(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t lines, unsigned dpi, const Tasks& tasks = {});

// EstimateShifts of a band of `lines` lines from its first `have` lines
// (have <= lines): true, with *shifts exactly what EstimateShifts gives on
// the whole band, once those lines decide it; else false, with *needed
// the lines the estimate reads next (more than `have`). The band is
// widened only when its first lines hold too few edges, so most pages are
// decided by their first max(256, dpi) lines.
bool EstimateShiftsFrom(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                        std::uint32_t have, std::uint32_t lines, unsigned dpi, Shifts* shifts,
                        std::uint32_t* needed, const Tasks& tasks = {});

// The paper's chroma alone (Shifts::paperI and paperQ, the rest zero) from
// the same lines, as EstimateShifts measures it.
Shifts MeasurePaper(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                    std::uint32_t lines, const Tasks& tasks = {});

}  // namespace fr::realign

#endif  // FR_REALIGN_ESTIMATE_H
