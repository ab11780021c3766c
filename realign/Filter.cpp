// Filter.cpp: the realigning filter's line loop.
#include "realign/Filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "realign/Settings.h"

namespace fr::realign {
namespace {

// YIQ of the rule's coefficients times 1000, exact in integers.
inline std::int32_t IOf(int r, int g, int b) { return 596 * r - 274 * g - 322 * b; }
inline std::int32_t QOf(int r, int g, int b) { return 211 * r - 523 * g + 312 * b; }
inline std::int32_t YOf(int r, int g, int b) { return 299 * r + 587 * g + 114 * b; }

// What a sample type's levels are worth against 8-bit levels, and its
// largest level.
template <typename Value>
constexpr std::int64_t kScale = sizeof(Value) == 1 ? 1 : 257;
template <typename Value>
constexpr std::int64_t kTop = 255 * kScale<Value>;

// A channel from luma and chroma in thousandths (the rule's inverse
// coefficients times 1000), rounded and clamped to a sample.
template <typename Value>
inline Value ToSample(std::int64_t y, std::int64_t i, std::int64_t q, int ci, int cq) {
  const std::int64_t v = RoundDiv(1000 * y + ci * i + cq * q, 1000000);
  return static_cast<Value>(std::clamp<std::int64_t>(v, 0, kTop<Value>));
}

// The rule's candidate test: luma below 254 levels, chroma at least 10. For
// bytes in the engine's doubles, after an exact integer test that turns
// away what lies clearly below its chroma (the doubles differ from the
// exact values by far less than the margin); for 16-bit samples exactly,
// in integers, at 257 times the levels.
inline bool Candidate(const std::uint8_t* p, std::int32_t i, std::int32_t q) {
  if (std::abs(i) + std::abs(q) < kCandidateChroma * 1000 - 10) return false;
  double my, mi, mq;
  CImageFringeRemoval::SRGBTripple::ToYIQ(p[0], p[1], p[2], &my, &mi, &mq);
  return my < kCandidateLuma && std::abs(mi) + std::abs(mq) >= kCandidateChroma;
}
inline bool Candidate(const std::uint16_t* p, std::int32_t i, std::int32_t q) {
  constexpr std::int64_t scale = kScale<std::uint16_t>;
  const std::int64_t y = YOf(p[0], p[1], p[2]);
  return y < static_cast<std::int64_t>(kCandidateLuma) * 1000 * scale &&
         std::int64_t{std::abs(i)} + std::abs(q) >=
             static_cast<std::int64_t>(kCandidateChroma) * 1000 * scale;
}

void Split(int v, std::int32_t* whole, std::int32_t* phase) {
  *whole = v >= 0 ? v / kPhases : -((-v + kPhases - 1) / kPhases);
  *phase = v - *whole * kPhases;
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
  return ring_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 3;
}

template <typename Value>
const std::int32_t* BasicFilter<Value>::LineIQ(std::int64_t y) const {
  y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(height_) - 1);
  return ringIQ_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 2;
}

// Takes line y into the ring with its I and Q.
template <typename Value>
void BasicFilter<Value>::Load(std::uint32_t y, const unsigned char* bytes) {
  Value* line = ring_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 3;
  std::memcpy(line, bytes, static_cast<std::size_t>(width_) * 3 * sizeof(Value));
  std::int32_t* iq = ringIQ_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 2;
  for (std::uint32_t x = 0; x < width_; ++x, line += 3) {
    iq[x] = IOf(line[0], line[1], line[2]);
    iq[width_ + x] = QOf(line[0], line[1], line[2]);
  }
}

template <typename Value>
void BasicFilter<Value>::AddToSums(std::uint32_t y, int sign) {
  const std::int32_t* iq = LineIQ(y);
  for (std::uint32_t x = 0; x < width_; ++x) {
    sumI_[x] += sign * iq[x];
    sumQ_[x] += sign * iq[width_ + x];
  }
}

// The guard's lines move down by one: line `enter` comes in, `leave` goes.
template <typename Value>
void BasicFilter<Value>::MoveSums(std::uint32_t enter, std::uint32_t leave) {
  const std::int32_t* in = LineIQ(enter);
  const std::int32_t* out = LineIQ(leave);
  for (std::uint32_t x = 0; x < width_; ++x) {
    sumI_[x] += in[x] - out[x];
    sumQ_[x] += in[width_ + x] - out[width_ + x];
  }
}

// Channel c realigned at column x of line y, offset by (dx, dy) in 1/32
// px: the 4 x 4 cubic over the page's pixels, edges repeated, rounded to a
// sample. Bytes sum in 32 bits; 16-bit samples could pass that and sum in 64.
template <typename Value>
int BasicFilter<Value>::Sample(int c, std::uint32_t x, std::uint32_t y, int dx, int dy) const {
  using Sum = std::conditional_t<sizeof(Value) == 1, std::int32_t, std::int64_t>;
  const TapRow* taps = Taps();
  std::int32_t wx = 0, px = 0, wy = 0, py = 0;
  Split(dx, &wx, &px);
  Split(dy, &wy, &py);
  const int* tx = taps[px];
  const int* ty = taps[py];
  std::array<std::int32_t, 4> at;
  for (int i = 0; i < 4; ++i) {
    const std::int64_t col = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + wx - 1 + i, 0,
                                                      static_cast<std::int64_t>(width_) - 1);
    at[i] = static_cast<std::int32_t>(3 * col + c);
  }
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
  std::int64_t least[3] = {kTop<Value>, kTop<Value>, kTop<Value>};
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    const Value* line = Line(static_cast<std::int64_t>(y) + dy);
    for (std::int64_t k = left; k <= right; ++k) {
      for (int c = 0; c < 3; ++c) least[c] = std::min<std::int64_t>(least[c], line[3 * k + c]);
    }
  }
  const std::int64_t hi = std::max({least[0], least[1], least[2]});
  const std::int64_t lo = std::min({least[0], least[1], least[2]});
  return hi - lo <= spread * kScale<Value>;
}

template <typename Value>
void BasicFilter<Value>::FilterLine(std::uint32_t y, Value* out) {
  const Value* src = Line(y);
  std::memcpy(out, src, static_cast<std::size_t>(width_) * 3 * sizeof(Value));
  field_->PrepareLine(y, &lineKnots_);
  const std::int32_t* iq = LineIQ(y);
  prefI_[0] = prefQ_[0] = 0;
  for (std::uint32_t x = 0; x < width_; ++x) {
    prefI_[x + 1] = prefI_[x] + sumI_[x];
    prefQ_[x + 1] = prefQ_[x] + sumQ_[x];
  }
  const std::int64_t lines = std::min<std::int64_t>(height_ - 1, y + guard_) -
                             std::max<std::int64_t>(0, static_cast<std::int64_t>(y) - guard_) + 1;
  for (std::uint32_t x = 0; x < width_; ++x) {
    const Value* p = src + 3 * x;
    if (!Candidate(p, iq[x], iq[width_ + x])) continue;
    // Chroma is measured from the paper's colour, so that a tint is not
    // taken for a fringe and a fringe on tinted paper goes back to the tint.
    const std::int64_t pi = shifts_.paperI * kScale<Value>, pq = shifts_.paperQ * kScale<Value>;
    const std::int64_t i0 = IOf(p[0], p[1], p[2]) - pi, q0 = QOf(p[0], p[1], p[2]) - pq;
    const std::int64_t chroma = std::abs(i0) + std::abs(q0);
    const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - guard_);
    const std::int64_t right = std::min<std::int64_t>(width_ - 1, x + guard_);
    const std::int64_t count = (right - left + 1) * lines;
    const std::int64_t si = prefI_[right + 1] - prefI_[left] - pi * count;
    const std::int64_t sq = prefQ_[right + 1] - prefQ_[left] - pq * count;
    if (subsampled_ && stretchLimit_ > 0) {
      std::int64_t i1 = 0, q1 = 0;
      if (SubsampledChroma(x, y, chroma, std::abs(si) + std::abs(sq), count, &i1, &q1)) {
        Value* o = out + 3 * x;
        const std::int64_t luma = YOf(p[0], p[1], p[2]);
        o[0] = ToSample<Value>(luma, i1 + pi, q1 + pq, 956, 621);
        o[1] = ToSample<Value>(luma, i1 + pi, q1 + pq, -272, -647);
        o[2] = ToSample<Value>(luma, i1 + pi, q1 + pq, -1106, 1703);
        if (o[0] != p[0] || o[1] != p[1] || o[2] != p[2]) ++corrected_;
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
    const std::int64_t luma = YOf(p[0], p[1], p[2]);
    const bool calm = kCalmDen * (std::abs(si) + std::abs(sq)) <= kCalmNum * chroma * count;
    if (left1 <= kNeutralChroma * kScale<Value> ||
        (calm && left1 <= kCalmNeutralChroma * kScale<Value>)) {
      i1 = q1 = 0;
    }
    i1 += pi;
    q1 += pq;
    Value* o = out + 3 * x;
    o[0] = ToSample<Value>(luma, i1, q1, 956, 621);
    o[1] = ToSample<Value>(luma, i1, q1, -272, -647);
    o[2] = ToSample<Value>(luma, i1, q1, -1106, 1703);
    if (o[0] != p[0] || o[1] != p[1] || o[2] != p[2]) ++corrected_;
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
  ringLines_ = 2 * halo_ + 2;
  const std::size_t lineSamples = static_cast<std::size_t>(width_) * 3;
  ring_.assign(ringLines_ * lineSamples, 0);
  sumI_.assign(width_, 0);
  sumQ_.assign(width_, 0);
  prefI_.assign(width_ + 1, 0);
  prefQ_.assign(width_ + 1, 0);
  ringIQ_.assign(static_cast<std::size_t>(ringLines_) * width_ * 2, 0);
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
