// Settings.h: the frozen parameters of the realigning mode, tuned on the
// quality benchmark (docs/QUALITY.md states them with its figures).
//
// Units: pixels, 8-bit levels; chroma and luma in thousandths of a level
// (the YIQ coefficients of the rule times 1000, so that they are integers).
#ifndef FR_REALIGN_SETTINGS_H
#define FR_REALIGN_SETTINGS_H

#include <cstdint>

namespace fr::realign {

// Estimation.
constexpr int kZones = 6;             // zones across the width
constexpr int kSearch = 3;            // integer offsets searched, +-px
constexpr int kIterations = 3;        // refinements on the realigned band
constexpr int kBandMargin = 5;        // columns and lines kept clear of the band's sides
constexpr int kEdgeThreshold = 48;    // |gx| + |gy| of green over 2 px for an edge pixel
constexpr int kMinZones = 3;          // fewer zones with evidence widen the band
constexpr int kMinZonesForSlope = 3;  // zones needed to fit the growth toward the edges
constexpr std::int64_t kMaxZoneWeight = 1 << 16;  // a zone's edge count, capped, as weight
constexpr int kMaxOffset = 4 * 32;                // |offset| at most 4 px, in 1/32 px

// The shift field (Field.h): a tile counts with at least kMinTileEdges edge
// pixels; a component's weight is its peak's sharpness / 1024, at most
// kMaxTileWeight; a knot needs a weight of kMinKnotWeight (per unit of its
// window's central kernel weight) to hold an offset.
constexpr std::uint32_t kMinTileEdges = 16;
constexpr std::int64_t kMaxTileWeight = 1 << 24;
constexpr std::int64_t kMinKnotWeight = 200;
// A knot's offset of at most this (1/32 px) is taken as none: a straight
// scan's estimate scatters by that much.
constexpr int kFieldDeadZone = 3;
// A local deviation from the page model smaller than this (1/32 px), or
// than twice its standard error, is taken as none.
constexpr int kMinDeviation = 2;

// The paper: pixels of luma at least kPaperLuma whose green changes by at
// most kPaperFlatness over 2 px, kPaperMinPixels of them at least.
constexpr int kPaperLuma = 180;
constexpr int kPaperFlatness = 8;
constexpr std::int64_t kPaperMinPixels = 1000;

// Edge pixels a zone needs to count as evidence.
constexpr std::uint32_t MinZoneEdges(unsigned dpi) { return dpi < 100 ? 100 : dpi; }

// Filtering.
// The rule's candidate test: luma below 254 and chroma |i| + |q| at least
// 10 (CImageFringeRemoval::c_nFringeTextThreshold), as the engine's doubles
// take it; the filter takes its exact integer form (FilterKernels.h).
constexpr double kCandidateLuma = 254.0;
constexpr double kCandidateChroma = 10.0;
// A candidate is realigned when the realigned chroma is at most
// kChromaKeepNum / kChromaKeepDen of its own ...
constexpr int kChromaKeepNum = 1, kChromaKeepDen = 2;
// ... and the mean I and Q over the guard box are at most
// kGuardNum / kGuardDen of its chroma (legitimate colour has a mean of its
// own hue around it; a fringe pair beside a stroke cancels out).
constexpr int kGuardNum = 5, kGuardDen = 10;
// A selected pixel whose realigned chroma is at most kNeutralChroma
// (thousandths of a level) becomes neutral: the cubic leaves a few levels
// of chroma along sharp edges at fractional offsets, where the truth has
// none. Where the guard box is calm (mean I and Q at most kCalmNum /
// kCalmDen of the pixel's chroma: nothing but a fringe pair around it) the
// limit is kCalmNeutralChroma.
constexpr int kNeutralChroma = 12000;
constexpr int kCalmNeutralChroma = 24000;
constexpr int kCalmNum = 1, kCalmDen = 10;
// ... and neutral ink lies near: over a box of radius the pixel's largest
// offset rounded up + 1 px, the darkest red, green and blue differ by at
// most kInkSpread levels.
constexpr int kInkSpread = 90;
// The same test for a tile's edge pixels (Field.cpp), over the search's
// reach + 1 px.
constexpr int kEdgeInkSpread = 60;
// On a page whose chroma is whole (not coded at half resolution) and whose
// paper is white (its chroma at most kNeutralChroma), a neutral page
// misregistered by the field (red and blue as green at the pixel less their
// offsets) predicts the chroma of the 3 x 3 pixels around a selected pixel.
// The prediction holds where the part it leaves unexplained is at most
// kHoldsNum / kHoldsDen of the chroma seen, after kHoldsSlack (thousandths
// of a level, over the 9 pixels) for noise; only then does a realigned
// chroma within the limits above become the paper's. Where it does not
// hold and the pixel's largest offset passes kForeignWideOffset (1/32 px),
// or where what it leaves unexplained passes kForeignNum / kForeignDen of
// the chroma seen, the pixel keeps its bytes: its chroma is its own.
constexpr int kHoldsNum = 1, kHoldsDen = 2;
constexpr std::int64_t kHoldsSlack = 18000;
constexpr int kForeignNum = 3, kForeignDen = 4;
constexpr int kForeignWideOffset = 16;
// A selected pixel whose realigned chroma is at most kExplainedLeftNum /
// kExplainedLeftDen of its own becomes neutral where the prediction leaves
// at most kExplainedNum / kExplainedDen of the chroma seen unexplained.
constexpr int kExplainedLeftNum = 1, kExplainedLeftDen = 3;
constexpr int kExplainedNum = 2, kExplainedDen = 5;
// Pages whose chroma was coded at half resolution (JPEG 4:2:0 and the like):
// the decoded chroma holds only about half of a misregistration, smeared
// over 2 x 2 pixels, so that the estimate reads about half the shift and a
// pixel realigned at it keeps much of its fringe. Where the guard box is
// calm (mean I and Q at most kSubsampledCalmNum / kSubsampledCalmDen of the
// pixel's chroma), the field stretched by kStretchNum / kStretchDen is tried
// too and the realignment leaving less chroma is taken; the neutral-ink
// test there allows kSubsampledInkSpread levels, since the stretched
// offsets reach further from the ink.
constexpr int kSubsampledCalmNum = 3, kSubsampledCalmDen = 20;
// For a pixel of chroma at least kSmearWideChroma (below) the box may
// reach kStrongCalmNum / kStrongCalmDen of it.
constexpr int kStrongCalmNum = 1, kStrongCalmDen = 5;
constexpr int kStretchNum = 3, kStretchDen = 2;
constexpr int kSubsampledInkSpread = 60;
// On such pages the chroma is also realigned at the coder's resolution:
// red, green and blue binned over its 2 x 2 blocks, red and blue read there
// at the field scaled by kBinnedNum / kBinnedDen (the field estimated at
// full resolution reads about half to two thirds of the shift; the blocks
// keep nearly all of it), where the guard box's mean is at most
// kBinnedCalmNum / kBinnedCalmDen of the pixel's chroma; taken when it
// leaves less chroma than the realignments above.
constexpr int kBinnedNum = 3, kBinnedDen = 2;
constexpr int kBinnedCalmNum = 1, kBinnedCalmDen = 5;
// On such pages a selected pixel of chroma at least kSmearMinChroma
// (thousandths of a level) whose guard box is calm to kSmearCalmNum /
// kSmearCalmDen of its chroma, and whose realigned chroma is not taken as
// none, keeps kSmearKeepNum / kSmearKeepDen of that realigned chroma: next
// to neutral ink the residue is the smear of the coded chroma over its
// 2 x 2 blocks. Weaker pixels (light colour beside dark outlines) keep it.
constexpr int kSmearMinChroma = 40000;
constexpr int kSmearCalmNum = 3, kSmearCalmDen = 10;
constexpr int kSmearKeepNum = 1, kSmearKeepDen = 2;
// From kSmearWideChroma such a pixel is realigned where the realignment
// leaves at most kSmearWideNum / kSmearWideDen of its chroma (instead of
// kChromaKeepNum / kChromaKeepDen).
constexpr int kSmearWideChroma = 60000;
constexpr int kSmearWideNum = 3, kSmearWideDen = 5;
// On such pages a candidate that the realignments above turn away, whose
// guard box is calm to kModelCalmNum / kModelCalmDen of its chroma, may
// still be a fringe: where its chroma over its 3 x 3 neighbourhood is what
// a neutral page (the luma) gives with red and blue displaced by the field
// scaled by one of kModelScales (the scaled offset at most kModelReach,
// 1/32 px, from the field's), after the coder's 2 x 2 averaging and the
// decoder's triangle upsampling (the best scale's residual at most
// kModelFitNum / kModelFitDen of the chroma seen), it takes its chroma less
// that fringe. The neutral page needs a luma range of kModelContrast levels
// around the pixel, and each channel's lightest there within
// kModelGroundSpread levels of the others (ink on paper, not on colour), and
// at most kModelFlatMost pixels there (but its outer lines) where the luma
// changes by at most kModelFlatSlope levels over 2 px both ways and the
// chroma is more than kModelFlatChroma levels.
constexpr int kModelScales[][2] = {{1, 1}, {5, 4}, {3, 2}, {7, 4}, {2, 1}, {5, 2}, {3, 1}};
constexpr int kModelReach = 24;
constexpr int kModelCalmNum = 2, kModelCalmDen = 5;
constexpr int kModelFitNum = 9, kModelFitDen = 20;
constexpr int kModelContrast = 40;
constexpr int kModelGroundSpread = 40;
constexpr int kModelFlatSlope = 8;
constexpr int kModelFlatChroma = 20;
constexpr int kModelFlatMost = 3;
// The guard box's radius in pixels.
constexpr int GuardRadius(unsigned dpi) { return dpi >= 600 ? 6 : 4; }
// Below 600 DPI, on pages whose chroma was coded at half resolution (an
// estimated field), the guard's limit is kSubsampledGuardNum /
// kSubsampledGuardDen of the pixel's chroma instead of kGuardNum / kGuardDen.
constexpr int kSubsampledGuardNum = 7, kSubsampledGuardDen = 20;

}  // namespace fr::realign

#endif  // FR_REALIGN_SETTINGS_H
