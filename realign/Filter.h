// Filter.h: the realigning fringe filter, streamed over a page's lines.
//
// For each pixel that passes the rule's candidate test (luma below 254,
// chroma at least 10), red and blue are resampled at the offsets of the
// page's shift field at that pixel (Field.h; one shift for the whole page
// is a field too) with a fixed-point cubic (4 taps per 1/32 phase, summing to 128)
// and the realigned pixel is converted to YIQ. The pixel takes the
// realigned chroma, keeping its own luma, when that chroma is at most half
// its own and the guard passes: the mean I and Q of the source over a box
// around the pixel (radius 4 px, 6 px from 600 DPI, from running integer
// sums) are at most 0.5 of its chroma, and neutral ink lies near: within
// the pixel's largest offset + 2 px the darkest red, green and blue differ
// by at most 90 levels (misregistration colours the sides of neutral ink;
// a thin coloured line or a photo's colour edge keeps its own colour, even
// under a field that is somewhat off). A realigned chroma of 12 levels or
// less (24 where the box's mean is at most 0.1 of it) is taken as none.
// On a page whose chroma is whole and whose paper is white, a neutral page
// misregistered by the field (red and blue read from green less their
// offsets) predicts the chroma of the 3 x 3 pixels around the pixel: where
// it leaves more than 3/4 of that chroma unexplained (1/2, after a margin
// for noise, where the pixel's largest offset passes half a pixel) the
// pixel is colour beside ink and keeps its bytes; only where it leaves at
// most 1/2 (after the margin) does a realigned chroma within the limits
// above become the paper's; and where it leaves at most 2/5 and the
// realignment at most a third of the pixel's chroma, the realigned chroma
// (what a fractional resample leaves of a near-step edge's fringe) is
// taken as none too.
// Every other pixel keeps its bytes. The figures live in Settings.h.
//
// A page whose chroma was coded at half resolution (JPEG 4:2:0; see
// SetSubsampledChroma) shows about half its misregistration in the decoded
// chroma, and the field estimated on it reads about that. There, where the
// guard box is calm, the field stretched by 3/2 is tried as well and the
// realignment leaving less chroma is taken; the neutral ink's limit is 60
// levels. A selected pixel of strong chroma (40 levels or more) in a calm
// box keeps only half of what the realignment leaves, the rest being the
// coded chroma's smear beside the ink; from 60 levels such a pixel needs
// the realignment to leave at most 3/5 of its chroma, not 1/2, and its box
// may be a little less calm for the stretched field; below 600 DPI the
// guard's limit is 0.35 of the pixel's chroma there. Where the box is
// calm to 0.2, the chroma is also taken at the coder's own resolution: the
// page binned over its 2 x 2 blocks (aligned with them), red and blue read
// bilinearly there at 3/2 of the field, green in place; that chroma is
// taken where it leaves less than the full-resolution realignments. A
// candidate these turn away, in a box calm to 0.4 and beside neutral ink,
// is compared with the fringe a neutral page would show (Chroma.cpp): the
// luma as the page, red and blue read from it at 1 to 3 times the field
// (at most 3/4 px from it),
// the chroma averaged over the coder's 2 x 2 blocks and spread back by the
// decoders' triangle upsampling. Where the best scale leaves at most 9/20
// of the chroma over the pixel's 3 x 3 neighbourhood (on a neutral ground,
// with next to no colour where the luma is flat), the pixel takes its
// chroma less that fringe. The model reads at most 6
// lines from the pixel, within the window. The output stays a function of
// the page, the field and the flag.
//
// An output line depends on the source lines within Halo() above and below
// it (clamped to the page), never on how lines are delivered: running the
// page in one piece or in bands of any height gives the same bytes.
// Integer arithmetic throughout: the candidate test for bytes is the exact
// integer form of the engine's IEEE double test (the tests check every
// colour). The line-level loops (each line's I and Q, the guard's sums,
// the candidate test, the neutral ink's box minimum) run in the SSE2 or
// AVX2 versions of FilterKernels.h, chosen at run time, which give the
// plain version's results.
//
// Pages of 16-bit samples (BasicFilter<std::uint16_t>) go through the same
// integer arithmetic with every level-valued figure (the candidate test,
// the paper's chroma, the neutral limits) scaled by 257, the factor between
// 8-bit and 16-bit full scale; the candidate test is then exact in
// integers. A page whose shifts are zero is copied to the bit.
//
// Memory: 2 * Halo() + 2 source lines (rounded up to a power of two) and
// a few arrays of the width, whatever the page's height.
//
// Thread safety: one object per thread; separate objects are independent.
// Errors: Run answers false when the reader or the writer fails; throws
// only std::bad_alloc. Units: pixels, lines, dots per inch.
#ifndef FR_REALIGN_FILTER_H
#define FR_REALIGN_FILTER_H

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "realign/Field.h"
#include "realign/FilterKernels.h"
#include "realign/Shifts.h"

namespace fr::realign {

// Line y of the page, width * 3 samples (red first; 16-bit samples in the
// machine's byte order), valid until the next call; null when it cannot be
// had.
using ReadLine = std::function<const unsigned char*(std::uint32_t y)>;
// Takes output line y, with source line y beside it; false stops the run.
using WriteLine =
    std::function<bool(std::uint32_t y, const unsigned char* line, const unsigned char* source)>;

// Value: the sample type, std::uint8_t or std::uint16_t.
template <typename Value>
class BasicFilter {
 public:
  // A filter for pages of width x height at dpi with these shifts, one
  // for the whole page (and its paper's chroma).
  BasicFilter(const Shifts& shifts, unsigned dpi, std::uint32_t width, std::uint32_t height);

  // A filter over a shift field, which it reads but does not own: the
  // field must outlive the filter, and hold the knot rows around a line by
  // the time the line is filtered (a streamed estimate may still be adding
  // rows below). `paper` gives the paper's chroma only.
  BasicFilter(const ShiftField& field, const Shifts& paper, unsigned dpi);

  // The page's chroma was coded at half resolution (a JPEG with 2 x 2
  // chroma subsampling): selection allows for the half shift and the smear
  // such coding leaves (Settings.h). Only a filter over an estimated field
  // uses it; given shifts are taken as they are. Set before Run.
  void SetSubsampledChroma(bool subsampled) { subsampled_ = subsampled; }

  // Not copied: it may point into itself.
  BasicFilter(const BasicFilter&) = delete;
  BasicFilter& operator=(const BasicFilter&) = delete;

  // Source lines above and below an output line that it depends on; 0
  // when the shifts are zero (then the filter copies).
  std::uint32_t Halo() const { return halo_; }

  // Filters the output lines [begin, end): reads the lines
  // max(0, begin - Halo()) to min(height, end + Halo()) - 1, each once and
  // in order, and writes lines begin to end - 1 in order.
  // REQUIRES: begin <= end <= height.
  bool Run(std::uint32_t begin, std::uint32_t end, const ReadLine& read, const WriteLine& write);

  // Pixels of the last Run whose bytes changed.
  std::uint64_t Corrected() const { return corrected_; }

 private:
  const Value* Line(std::int64_t y) const;
  const std::int32_t* LineIQ(std::int64_t y) const;
  void Load(std::uint32_t y, const unsigned char* line);
  void AddToSums(std::uint32_t y, int sign);
  void MoveSums(std::uint32_t enter, std::uint32_t leave);
  int Sample(int channel, std::uint32_t x, std::uint32_t y, int dx, int dy) const;
  void Sample3(int channel, std::uint32_t x, std::uint32_t y, int dx, int dy, int out[3]) const;
  // Channel c of the page binned 2 x 2, read bilinearly (times 64 * 64 * 4).
  std::int64_t BinnedSample(int channel, std::uint32_t x, std::uint32_t y, int dx, int dy) const;
  // What a neutral page misregistered by these offsets leaves unexplained
  // of the chroma around (x, y), and that chroma (Settings.h).
  struct Residue {
    std::int64_t seen, unexplained;
  };
  Residue NeutralResidue(std::uint32_t x, std::uint32_t y, int rdx, int rdy, int bdx,
                         int bdy) const;
  bool NearNeutralInk(std::uint32_t x, std::uint32_t y, int radius, int spread) const;
  // Pages with halved chroma (Chroma.cpp): whether the chroma around (x, y)
  // is what a neutral page shows with red
  // and blue displaced by the field (rdx, rdy, bdx, bdy, 1/32 px) scaled,
  // after coding at half resolution; if so, *i and *q take the pixel's
  // chroma less that fringe (from the paper's pi, pq).
  bool NeutralFringe(std::uint32_t x, std::uint32_t y, const int* field, std::int64_t pi,
                     std::int64_t pq, std::int64_t* i, std::int64_t* q) const;
  void FilterLine(std::uint32_t y, Value* out);
  // The chroma a candidate of a page with halved chroma takes, from the
  // paper's (Chroma.cpp): false where it keeps its own. chroma: its own;
  // box: |sum I| + |sum Q| from the paper's over the guard box of `count`
  // pixels.
  bool SubsampledChroma(std::uint32_t x, std::uint32_t y, std::int64_t chroma, std::int64_t box,
                        std::int64_t count, std::int64_t* i, std::int64_t* q) const;
  bool Realigned(std::uint32_t x, std::uint32_t y, std::int64_t chroma, std::int64_t box,
                 std::int64_t count, const int* field, std::int64_t* i, std::int64_t* q) const;

  Shifts shifts_;
  ShiftField owned_;                 // the field of the one-shift constructor
  const ShiftField* field_;          // the field used: owned_ or the caller's
  ShiftField::LineKnots lineKnots_;  // the field at the line being filtered
  std::uint32_t width_, height_;
  std::uint32_t halo_;
  unsigned dpi_;
  int guard_;  // guard box radius
  // The largest |offset| (1/32 px) a stretched offset may take: the
  // field's reach, which the ring's lines cover; 0 for given shifts.
  int stretchLimit_ = 0;
  bool subsampled_ = false;
  std::vector<Value> ring_;
  std::uint32_t ringLines_ = 0;
  std::vector<std::int32_t> sumI_, sumQ_;    // per column, over the guard's lines
  std::vector<std::int64_t> prefI_, prefQ_;  // running sums of those along the line
  // Beside each ring line, its I and Q (times 1000): width I, then width Q.
  std::vector<std::int32_t> ringIQ_;
  std::vector<std::uint32_t> candidates_;  // the columns of a line that pass the rule's test
  // The ring's lines aroundLine_ - Halo() to aroundLine_ + Halo() (edges
  // repeated), set for the line being filtered.
  std::vector<const Value*> around_;
  std::uint32_t aroundLine_ = 0;
  mutable std::vector<const Value*> box_;  // NearNeutralInk's lines where around_ lacks them
  // NeutralResidue's terms of each pixel of the three lines around the line
  // being filtered, kept for the offsets they were taken at: neighbouring
  // candidates share six of their nine pixels, and mostly their offsets.
  struct ResidueTerm {
    std::uint64_t key = 0;   // the offsets, 16 bits each
    std::uint32_t line = 0;  // the line filtered when taken, plus 1; 0 for none
    std::int64_t seen = 0, unexplained = 0;
  };
  mutable std::vector<ResidueTerm> residueTerms_;  // 3 * width: lines y - 1, y, y + 1
  const FilterKernels* kernels_ = nullptr;         // chosen by Run
  const TapRow* taps_ = Taps();                    // the cubic's taps per phase
  bool knotsReady_ = false;                        // lineKnots_ holds a field of one knot row
  std::uint64_t corrected_ = 0;
};

using Filter = BasicFilter<std::uint8_t>;
using Filter16 = BasicFilter<std::uint16_t>;

}  // namespace fr::realign

#endif  // FR_REALIGN_FILTER_H
