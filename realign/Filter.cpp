// Filter.cpp: the realigning filter's line loop.
#include "realign/Filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "realign/Levels.h"
#include "realign/Settings.h"

namespace fr::realign {
namespace {

// A channel from luma and chroma in thousandths (the rule's inverse
// coefficients times 1000), rounded and clamped to a sample.
template <typename Value>
inline Value ToSample(std::int64_t y, std::int64_t i, std::int64_t q, int ci, int cq) {
  const std::int64_t v = RoundDiv(1000 * y + ci * i + cq * q, 1000000);
  return static_cast<Value>(std::clamp<std::int64_t>(v, 0, kTop<Value>));
}

// The rule's candidate test (luma below 254 levels, chroma at least 10) as
// the kernels take it: in integers, at 1000 times the levels. For bytes that
// is exactly the engine's doubles (the tests check every colour); 16-bit
// samples take it at 257 times the levels.
template <typename Value>
constexpr std::int32_t kLumaLimit = static_cast<std::int32_t>(
    static_cast<std::int64_t>(kCandidateLuma) * 1000 * kLevelScale<Value>);
template <typename Value>
constexpr std::int32_t kChromaLimit = static_cast<std::int32_t>(
    static_cast<std::int64_t>(kCandidateChroma) * 1000 * kLevelScale<Value> -
    (sizeof(Value) == 1 ? 0 : 1));

inline std::uint32_t Candidates(const FilterKernels& k, const std::uint8_t* line,
                                const std::int32_t* iq, std::uint32_t width,
                                std::uint32_t* columns) {
  return k.candidates8(line, iq, iq + width, width, kLumaLimit<std::uint8_t>,
                       kChromaLimit<std::uint8_t>, columns);
}
inline std::uint32_t Candidates(const FilterKernels& k, const std::uint16_t* line,
                                const std::int32_t* iq, std::uint32_t width,
                                std::uint32_t* columns) {
  return k.candidates16(line, iq, iq + width, width, kLumaLimit<std::uint16_t>,
                        kChromaLimit<std::uint16_t>, columns);
}

inline void IQOfLine(const FilterKernels& k, const std::uint8_t* line, std::uint32_t width,
                     std::int32_t* iq) {
  k.lineIQ8(line, width, iq, iq + width);
}
inline void IQOfLine(const FilterKernels& k, const std::uint16_t* line, std::uint32_t width,
                     std::int32_t* iq) {
  k.lineIQ16(line, width, iq, iq + width);
}

inline void LeastOfBox(const FilterKernels& k, const std::uint8_t* const* lines,
                       std::uint32_t count, std::uint32_t first, std::uint32_t pixels,
                       std::int32_t* least) {
  k.least8(lines, count, first, pixels, least);
}
inline void LeastOfBox(const FilterKernels& k, const std::uint16_t* const* lines,
                       std::uint32_t count, std::uint32_t first, std::uint32_t pixels,
                       std::int32_t* least) {
  k.least16(lines, count, first, pixels, least);
}

// Samples the ring holds past its last line, so that a box's minimum may
// read whole vectors (FilterKernels: least8).
constexpr std::size_t kRingPadding = 32;

void Split(int v, std::int32_t* whole, std::int32_t* phase) {
  *whole = static_cast<std::int32_t>(FloorDiv(v, kPhases));
  *phase = v - *whole * kPhases;
}

// The samples of channel c that the cubic's four taps read around column
// x + wx of a line `width` pixels wide, clamped to the line.
inline std::array<std::int32_t, 4> TapColumns(int c, std::uint32_t x, std::int32_t wx,
                                              std::uint32_t width) {
  std::array<std::int32_t, 4> at;
  const std::int64_t first = static_cast<std::int64_t>(x) + wx - 1;
  if (first >= 0 && first + 3 < static_cast<std::int64_t>(width)) {
    // Inside the line (nearly always): no column to clamp.
    const auto base = static_cast<std::int32_t>(3 * first + c);
    at = {base, base + 3, base + 6, base + 9};
  } else {
    for (int i = 0; i < 4; ++i) {
      const std::int64_t col =
          std::clamp<std::int64_t>(first + i, 0, static_cast<std::int64_t>(width) - 1);
      at[i] = static_cast<std::int32_t>(3 * col + c);
    }
  }
  return at;
}

}  // namespace

template <typename Value>
BasicFilter<Value>::BasicFilter(const Shifts& shifts, unsigned dpi, std::uint32_t width,
                                std::uint32_t height)
    : shifts_(shifts),
      owned_(ShiftField::FromShifts(shifts, width, height)),
      field_(&owned_),
      width_(width),
      height_(height),
      dpi_(dpi),
      guard_(GuardRadius(dpi)) {
  halo_ = shifts.Zero() ? 0 : static_cast<std::uint32_t>(std::max(ReachPixels(shifts) + 2, guard_));
}

template <typename Value>
BasicFilter<Value>::BasicFilter(const ShiftField& field, const Shifts& paper, unsigned dpi)
    : shifts_(paper),
      field_(&field),
      width_(field.Width()),
      height_(field.Height()),
      dpi_(dpi),
      guard_(GuardRadius(dpi)),
      stretchLimit_(field.Reach()) {
  const int reach = (field.Reach() + kPhases - 1) / kPhases;
  halo_ = field.Reach() == 0 ? 0 : static_cast<std::uint32_t>(std::max(reach + 2, guard_));
}

template <typename Value>
const Value* BasicFilter<Value>::Line(std::int64_t y) const {
  y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(height_) - 1);
  return ring_.data() + static_cast<std::size_t>(y & (ringLines_ - 1)) * width_ * 3;
}

template <typename Value>
const std::int32_t* BasicFilter<Value>::LineIQ(std::int64_t y) const {
  y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(height_) - 1);
  return ringIQ_.data() + static_cast<std::size_t>(y & (ringLines_ - 1)) * width_ * 2;
}

// Takes line y into the ring with its I and Q.
template <typename Value>
void BasicFilter<Value>::Load(std::uint32_t y, const unsigned char* bytes) {
  Value* line = ring_.data() + static_cast<std::size_t>(y & (ringLines_ - 1)) * width_ * 3;
  std::memcpy(line, bytes, static_cast<std::size_t>(width_) * 3 * sizeof(Value));
  IQOfLine(*kernels_, line, width_,
           ringIQ_.data() + static_cast<std::size_t>(y & (ringLines_ - 1)) * width_ * 2);
}

template <typename Value>
void BasicFilter<Value>::AddToSums(std::uint32_t y, int sign) {
  const std::int32_t* iq = LineIQ(y);
  const auto change = sign > 0 ? kernels_->add : kernels_->subtract;
  change(sumI_.data(), iq, width_);
  change(sumQ_.data(), iq + width_, width_);
}

// The guard's lines move down by one: line `enter` comes in, `leave` goes.
template <typename Value>
void BasicFilter<Value>::MoveSums(std::uint32_t enter, std::uint32_t leave) {
  const std::int32_t* in = LineIQ(enter);
  const std::int32_t* out = LineIQ(leave);
  kernels_->move(sumI_.data(), in, out, width_);
  kernels_->move(sumQ_.data(), in + width_, out + width_, width_);
}

// Channel c realigned at column x of line y, offset by (dx, dy) in 1/32
// px: the 4 x 4 cubic over the page's pixels, edges repeated, rounded to a
// sample. Bytes sum in 32 bits; 16-bit samples could pass that and sum in 64.
template <typename Value>
int BasicFilter<Value>::Sample(int c, std::uint32_t x, std::uint32_t y, int dx, int dy) const {
  using Sum = std::conditional_t<sizeof(Value) == 1, std::int32_t, std::int64_t>;
  const TapRow* taps = taps_;
  std::int32_t wx = 0, px = 0, wy = 0, py = 0;
  Split(dx, &wx, &px);
  Split(dy, &wy, &py);
  const int* tx = taps[px];
  const int* ty = taps[py];
  const std::array<std::int32_t, 4> at = TapColumns(c, x, wx, width_);
  Sum sum = 0;
  for (int j = 0; j < 4; ++j) {
    if (ty[j] == 0) continue;
    const Value* line = Line(static_cast<std::int64_t>(y) + wy - 1 + j);
    sum += ty[j] * (Sum{tx[0]} * line[at[0]] + Sum{tx[1]} * line[at[1]] + Sum{tx[2]} * line[at[2]] +
                    Sum{tx[3]} * line[at[3]]);
  }
  // RoundDiv(sum, 128 * 128) clamped to a sample; a negative sum gives 0 either way.
  return sum <= 0 ? 0 : static_cast<int>(std::min<Sum>(kTop<Value>, (sum + 8192) >> 14));
}

// Sample at x of lines y - 1, y and y + 1 at once (1 <= y < height - 1):
// the three share five of their rows, which are summed across once.
template <typename Value>
void BasicFilter<Value>::Sample3(int c, std::uint32_t x, std::uint32_t y, int dx, int dy,
                                 int out[3]) const {
  using Sum = std::conditional_t<sizeof(Value) == 1, std::int32_t, std::int64_t>;
  std::int32_t wx = 0, px = 0, wy = 0, py = 0;
  Split(dx, &wx, &px);
  Split(dy, &wy, &py);
  const int* tx = taps_[px];
  const int* ty = taps_[py];
  const std::array<std::int32_t, 4> at = TapColumns(c, x, wx, width_);
  // Row k is line y - 1 + wy - 1 + k; the output of line y - 1 + n reads
  // rows n to n + 3 (those of a zero tap are not read, as Sample skips them).
  Sum across[6];
  for (int k = 0; k < 6; ++k) {
    const bool used = (k <= 3 && ty[k] != 0) || (k >= 1 && k <= 4 && ty[k - 1] != 0) ||
                      (k >= 2 && ty[k - 2] != 0);
    if (!used) {
      across[k] = 0;
      continue;
    }
    const Value* line = Line(static_cast<std::int64_t>(y) + wy - 2 + k);
    across[k] = Sum{tx[0]} * line[at[0]] + Sum{tx[1]} * line[at[1]] + Sum{tx[2]} * line[at[2]] +
                Sum{tx[3]} * line[at[3]];
  }
  for (int n = 0; n < 3; ++n) {
    Sum sum = 0;
    for (int j = 0; j < 4; ++j) {
      if (ty[j] != 0) sum += ty[j] * across[n + j];
    }
    out[n] = sum <= 0 ? 0 : static_cast<int>(std::min<Sum>(kTop<Value>, (sum + 8192) >> 14));
  }
}

// Channel c of the page binned over the coder's 2 x 2 chroma blocks (block
// (X, Y) is pixels 2X..2X + 1, 2Y..2Y + 1; its centre at 2X + 1/2), read
// bilinearly at column x + dx / 32 and line y + dy / 32: times 64 * 64 * 4.
template <typename Value>
std::int64_t BasicFilter<Value>::BinnedSample(int c, std::uint32_t x, std::uint32_t y, int dx,
                                              int dy) const {
  const std::int64_t u = std::int64_t{kPhases} * x + dx - kPhases / 2;
  const std::int64_t v = std::int64_t{kPhases} * y + dy - kPhases / 2;
  const std::int64_t bx = u >= 0 ? u / 64 : -((-u + 63) / 64), fx = u - 64 * bx;
  const std::int64_t by = v >= 0 ? v / 64 : -((-v + 63) / 64), fy = v - 64 * by;
  const std::int64_t w = width_;
  std::int64_t block[2][2];
  for (int j = 0; j < 2; ++j) {
    const Value* l0 = Line(2 * (by + j));
    const Value* l1 = Line(2 * (by + j) + 1);
    for (int i = 0; i < 2; ++i) {
      const std::int64_t c0 = std::clamp<std::int64_t>(2 * (bx + i), 0, w - 1);
      const std::int64_t c1 = std::clamp<std::int64_t>(2 * (bx + i) + 1, 0, w - 1);
      block[j][i] = l0[3 * c0 + c] + l0[3 * c1 + c] + l1[3 * c0 + c] + l1[3 * c1 + c];
    }
  }
  return (64 - fy) * ((64 - fx) * block[0][0] + fx * block[0][1]) +
         fy * ((64 - fx) * block[1][0] + fx * block[1][1]);
}

// Misregistration colours the sides of neutral ink: within the offsets'
// reach (and a pixel) of a fringe, every channel goes as dark as the ink, by about as
// much. Where the darkest of some channel around the pixel stays light
// (a coloured line or a photo's colour edge, whose colour is its own),
// the pixel is not a fringe.
template <typename Value>
bool BasicFilter<Value>::NearNeutralInk(std::uint32_t x, std::uint32_t y, int radius,
                                        int spread) const {
  const std::int64_t r = radius;
  const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - r);
  const std::int64_t right = std::min<std::int64_t>(width_ - 1, x + r);
  const Value* const* box = nullptr;
  if (y == aroundLine_ && r <= halo_) {
    box = around_.data() + (halo_ - r);
  } else {
    box_.resize(static_cast<std::size_t>(2 * r + 1));
    for (std::int64_t dy = -r; dy <= r; ++dy) {
      box_[dy + r] = Line(static_cast<std::int64_t>(y) + dy);
    }
    box = box_.data();
  }
  std::int32_t least[3];
  LeastOfBox(*kernels_, box, static_cast<std::uint32_t>(2 * r + 1),
             static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right - left + 1), least);
  const std::int64_t hi = std::max({least[0], least[1], least[2]});
  const std::int64_t lo = std::min({least[0], least[1], least[2]});
  return hi - lo <= spread * kLevelScale<Value>;
}

// A neutral page misregistered by the field shows, at each pixel, red as
// green's at the pixel less red's offset and blue likewise. Over the 3 x 3
// pixels around (x, y): the chroma seen (from the paper's) and what that
// prediction leaves of it unexplained, both |I| + |Q| summed.
template <typename Value>
typename BasicFilter<Value>::Residue BasicFilter<Value>::NeutralResidue(std::uint32_t x,
                                                                        std::uint32_t y, int rdx,
                                                                        int rdy, int bdx,
                                                                        int bdy) const {
  const std::int64_t pi = shifts_.paperI * kLevelScale<Value>,
                     pq = shifts_.paperQ * kLevelScale<Value>;
  const auto bits = [](int v) { return std::uint64_t{static_cast<std::uint16_t>(v)}; };
  const std::uint64_t key = bits(rdx) | bits(rdy) << 16 | bits(bdx) << 32 | bits(bdy) << 48;
  Residue residue{0, 0};
  if (y >= 1 && y + 1 < height_) {
    // Inside the page, a column's three terms are made together (the lines
    // y - 1 to y + 1 are the ones the terms below are taken at).
    const Value* lines[3] = {Line(y - 1), Line(y), Line(y + 1)};
    const std::int32_t* iqs[3] = {LineIQ(y - 1), LineIQ(y), LineIQ(y + 1)};
    for (int dx = -1; dx <= 1; ++dx) {
      const std::int64_t xx = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + dx, 0,
                                                       static_cast<std::int64_t>(width_) - 1);
      ResidueTerm* column[3];
      bool missing = false;
      for (int n = 0; n < 3; ++n) {
        column[n] = &residueTerms_[static_cast<std::size_t>(n) * width_ + xx];
        missing = missing || column[n]->line != y + 1 || column[n]->key != key;
      }
      if (missing) {
        const auto cx = static_cast<std::uint32_t>(xx);
        int r[3], b[3];
        Sample3(1, cx, y, -rdx, -rdy, r);
        Sample3(1, cx, y, -bdx, -bdy, b);
        for (int n = 0; n < 3; ++n) {
          const int g = lines[n][3 * xx + 1];
          const std::int64_t i = iqs[n][xx] - pi, q = iqs[n][width_ + xx] - pq;
          ResidueTerm& term = *column[n];
          term.key = key;
          term.line = y + 1;
          term.seen = std::abs(i) + std::abs(q);
          term.unexplained = std::abs(i - IOf(r[n], g, b[n])) + std::abs(q - QOf(r[n], g, b[n]));
        }
      }
      for (int n = 0; n < 3; ++n) {
        residue.seen += column[n]->seen;
        residue.unexplained += column[n]->unexplained;
      }
    }
    return residue;
  }
  for (int dy = -1; dy <= 1; ++dy) {
    const std::int64_t yy = std::clamp<std::int64_t>(static_cast<std::int64_t>(y) + dy, 0,
                                                     static_cast<std::int64_t>(height_) - 1);
    const Value* line = Line(yy);
    const std::int32_t* iq = LineIQ(yy);
    ResidueTerm* terms = &residueTerms_[static_cast<std::size_t>(dy + 1) * width_];
    for (int dx = -1; dx <= 1; ++dx) {
      const std::int64_t xx = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + dx, 0,
                                                       static_cast<std::int64_t>(width_) - 1);
      ResidueTerm& term = terms[xx];
      if (term.line != y + 1 || term.key != key) {
        const auto cx = static_cast<std::uint32_t>(xx), cy = static_cast<std::uint32_t>(yy);
        const int g = line[3 * xx + 1];
        const int r = Sample(1, cx, cy, -rdx, -rdy);
        const int b = Sample(1, cx, cy, -bdx, -bdy);
        const std::int64_t i = iq[xx] - pi, q = iq[width_ + xx] - pq;
        term.key = key;
        term.line = y + 1;
        term.seen = std::abs(i) + std::abs(q);
        term.unexplained = std::abs(i - IOf(r, g, b)) + std::abs(q - QOf(r, g, b));
      }
      residue.seen += term.seen;
      residue.unexplained += term.unexplained;
    }
  }
  return residue;
}

template <typename Value>
void BasicFilter<Value>::FilterLine(std::uint32_t y, Value* out) {
  const Value* src = Line(y);
  std::memcpy(out, src, static_cast<std::size_t>(width_) * 3 * sizeof(Value));
  // Most lines of a page (its margins, the gaps between text lines) hold
  // no candidate, and need neither the field nor the guard's sums.
  const std::uint32_t found = Candidates(*kernels_, src, LineIQ(y), width_, candidates_.data());
  if (found == 0) return;
  for (std::uint32_t k = 0; k < around_.size(); ++k) {
    around_[k] = Line(static_cast<std::int64_t>(y) + k - halo_);
  }
  aroundLine_ = y;
  // A field of one knot row gives every line the same knots.
  if (!knotsReady_ || field_->KnotRows() > 1) field_->PrepareLine(y, &lineKnots_);
  knotsReady_ = field_->KnotRows() == 1;
  kernels_->prefixSums(sumI_.data(), width_, prefI_.data());
  kernels_->prefixSums(sumQ_.data(), width_, prefQ_.data());
  const std::int64_t lines = std::min<std::int64_t>(height_ - 1, y + guard_) -
                             std::max<std::int64_t>(0, static_cast<std::int64_t>(y) - guard_) + 1;
  for (std::uint32_t k = 0; k < found; ++k) {
    const std::uint32_t x = candidates_[k];
    const Value* p = src + 3 * x;
    // Chroma is measured from the paper's colour, so that a tint is not
    // taken for a fringe and a fringe on tinted paper goes back to the tint.
    const std::int64_t pi = shifts_.paperI * kLevelScale<Value>,
                       pq = shifts_.paperQ * kLevelScale<Value>;
    const std::int64_t i0 = IOf(p[0], p[1], p[2]) - pi, q0 = QOf(p[0], p[1], p[2]) - pq;
    const std::int64_t chroma = std::abs(i0) + std::abs(q0);
    const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - guard_);
    const std::int64_t right = std::min<std::int64_t>(width_ - 1, x + guard_);
    const std::int64_t count = (right - left + 1) * lines;
    const std::int64_t si = prefI_[right + 1] - prefI_[left] - pi * count;
    const std::int64_t sq = prefQ_[right + 1] - prefQ_[left] - pq * count;
    // The pixel takes chroma (i, q), measured from the paper's, and keeps
    // its own luma.
    const auto take = [&](std::int64_t i, std::int64_t q) {
      const std::int64_t luma = LumaOf(p);
      Value* o = out + 3 * x;
      o[0] = ToSample<Value>(luma, i + pi, q + pq, 956, 621);
      o[1] = ToSample<Value>(luma, i + pi, q + pq, -272, -647);
      o[2] = ToSample<Value>(luma, i + pi, q + pq, -1106, 1703);
      if (o[0] != p[0] || o[1] != p[1] || o[2] != p[2]) ++corrected_;
    };
    if (subsampled_ && stretchLimit_ > 0) {
      std::int64_t i1 = 0, q1 = 0;
      if (SubsampledChroma(x, y, chroma, std::abs(si) + std::abs(sq), count, &i1, &q1)) {
        take(i1, q1);
      }
      continue;
    }
    if (kGuardDen * (std::abs(si) + std::abs(sq)) > kGuardNum * chroma * count) continue;
    const ShiftField& f = *field_;
    const int rdx = f.At(lineKnots_, x, 0), rdy = f.At(lineKnots_, x, 1);
    const int bdx = f.At(lineKnots_, x, 2), bdy = f.At(lineKnots_, x, 3);
    const int r = Sample(0, x, y, rdx, rdy);
    const int b = Sample(2, x, y, bdx, bdy);
    std::int64_t i1 = IOf(r, p[1], b) - pi, q1 = QOf(r, p[1], b) - pq;
    const std::int64_t left1 = std::abs(i1) + std::abs(q1);
    if (kChromaKeepDen * left1 > kChromaKeepNum * chroma) continue;
    const int most = std::max({std::abs(rdx), std::abs(rdy), std::abs(bdx), std::abs(bdy)});
    if (!NearNeutralInk(x, y, std::min<int>(halo_, (most + kPhases - 1) / kPhases + 2),
                        kInkSpread)) {
      continue;
    }
    const bool calm = kCalmDen * (std::abs(si) + std::abs(sq)) <= kCalmNum * chroma * count;
    // On a page whose chroma is whole and whose paper is white, the chroma
    // a neutral page misregistered by the field would show tells a fringe
    // from colour beside ink (a red word, a swatch's label, a photo's dark
    // outline or pale colour beside it), which the tests above let pass
    // where the realignment happens to take much of it away. A pixel whose
    // chroma it leaves largely unexplained keeps its bytes; one that it
    // does not explain well enough keeps its realigned chroma rather than
    // the paper's; one whose chroma it explains keeps none of what the
    // resample leaves (a fractional offset cannot rebuild the near-step
    // edge green saw).
    bool explained = false, holds = true;
    if (std::abs(pi) + std::abs(pq) <= kNeutralChroma * kLevelScale<Value>) {
      const Residue residue = NeutralResidue(x, y, rdx, rdy, bdx, bdy);
      holds = kHoldsDen * (residue.unexplained - kHoldsSlack * kLevelScale<Value>) <=
              kHoldsNum * residue.seen;
      const bool foreign = most > kForeignWideOffset
                               ? !holds
                               : kForeignDen * residue.unexplained > kForeignNum * residue.seen;
      if (foreign) continue;
      explained = kExplainedLeftDen * left1 <= kExplainedLeftNum * chroma &&
                  kExplainedDen * residue.unexplained <= kExplainedNum * residue.seen;
    }
    if (explained || (holds && (left1 <= kNeutralChroma * kLevelScale<Value> ||
                                (calm && left1 <= kCalmNeutralChroma * kLevelScale<Value>)))) {
      i1 = q1 = 0;
    }
    take(i1, q1);
  }
}

template <typename Value>
bool BasicFilter<Value>::Run(std::uint32_t begin, std::uint32_t end, const ReadLine& read,
                             const WriteLine& write) {
  corrected_ = 0;
  if (begin >= end) return true;
  if (halo_ == 0) {
    for (std::uint32_t y = begin; y < end; ++y) {
      const unsigned char* line = read(y);
      if (line == nullptr || !write(y, line, line)) return false;
    }
    return true;
  }
  // A power of two, so that a line's slot is a mask of its number.
  for (ringLines_ = 1; ringLines_ < 2 * halo_ + 2;) ringLines_ *= 2;
  const std::size_t lineSamples = static_cast<std::size_t>(width_) * 3;
  ring_.assign(ringLines_ * lineSamples + kRingPadding, 0);
  sumI_.assign(width_, 0);
  sumQ_.assign(width_, 0);
  prefI_.assign(width_ + 1, 0);
  prefQ_.assign(width_ + 1, 0);
  ringIQ_.assign(static_cast<std::size_t>(ringLines_) * width_ * 2, 0);
  candidates_.assign(width_, 0);
  residueTerms_.assign(3 * std::size_t{width_}, ResidueTerm{});
  around_.assign(2 * std::size_t{halo_} + 1, nullptr);
  aroundLine_ = height_;
  kernels_ = &ActiveFilterKernels();
  knotsReady_ = false;
  std::vector<Value> out(lineSamples);
  const std::uint32_t first = begin > halo_ ? begin - halo_ : 0;
  const std::uint32_t last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(height_, static_cast<std::uint64_t>(end) + halo_));
  std::uint32_t next = first;
  const auto loadUpTo = [&](std::uint64_t y) {
    for (; next < last && next <= y; ++next) {
      const unsigned char* line = read(next);
      if (line == nullptr) return false;
      Load(next, line);
    }
    return true;
  };
  if (!loadUpTo(static_cast<std::uint64_t>(begin) + halo_)) return false;
  const std::int64_t g = guard_;
  for (std::int64_t k = std::max<std::int64_t>(0, begin - g);
       k <= std::min<std::int64_t>(height_ - 1, begin + g); ++k) {
    AddToSums(static_cast<std::uint32_t>(k), 1);
  }
  for (std::uint32_t y = begin; y < end; ++y) {
    if (y > begin) {
      if (!loadUpTo(static_cast<std::uint64_t>(y) + halo_)) return false;
      const bool enters = y + g < height_, leaves = static_cast<std::int64_t>(y) - g - 1 >= 0;
      if (enters && leaves) {
        MoveSums(static_cast<std::uint32_t>(y + g), static_cast<std::uint32_t>(y - g - 1));
      } else if (enters) {
        AddToSums(static_cast<std::uint32_t>(y + g), 1);
      } else if (leaves) {
        AddToSums(static_cast<std::uint32_t>(y - g - 1), -1);
      }
    }
    FilterLine(y, out.data());
    if (!write(y, reinterpret_cast<const unsigned char*>(out.data()),
               reinterpret_cast<const unsigned char*>(Line(y)))) {
      return false;
    }
  }
  return true;
}

template class BasicFilter<std::uint8_t>;
template class BasicFilter<std::uint16_t>;

}  // namespace fr::realign
