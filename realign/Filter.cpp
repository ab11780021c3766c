// Filter.cpp: the realigning filter's line loop.
#include "realign/Filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "realign/Settings.h"

namespace fr::realign {
namespace {

// YIQ of the rule's coefficients times 1000, exact in integers.
inline std::int32_t IOf(int r, int g, int b) { return 596 * r - 274 * g - 322 * b; }
inline std::int32_t QOf(int r, int g, int b) { return 211 * r - 523 * g + 312 * b; }
inline std::int32_t YOf(int r, int g, int b) { return 299 * r + 587 * g + 114 * b; }

// A channel from luma and chroma in thousandths (the rule's inverse
// coefficients times 1000), rounded and clamped to a byte.
inline unsigned char ToByte(std::int64_t y, std::int64_t i, std::int64_t q, int ci, int cq) {
  const std::int64_t v = RoundDiv(1000 * y + ci * i + cq * q, 1000000);
  return static_cast<unsigned char>(std::clamp<std::int64_t>(v, 0, 255));
}

void Split(int v, std::int32_t* whole, std::int32_t* phase) {
  *whole = v >= 0 ? v / kPhases : -((-v + kPhases - 1) / kPhases);
  *phase = v - *whole * kPhases;
}

}  // namespace

Filter::Filter(const Shifts& shifts, unsigned dpi, std::uint32_t width, std::uint32_t height)
    : shifts_(shifts), width_(width), height_(height), guard_(GuardRadius(dpi)) {
  const bool copy = shifts.Zero();
  halo_ = copy ? 0 : static_cast<std::uint32_t>(std::max(ReachPixels(shifts) + 2, guard_));
  const ChannelOffset* offsets[3] = {&shifts_.red, nullptr, &shifts_.blue};
  for (int c = 0; c < 3; c += 2) {
    Split(offsets[c]->dy, &dy_[c].whole, &dy_[c].phase);
    dx_[c].resize(width);
    taps_[c].resize(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      Split(DxAt(*offsets[c], x, width), &dx_[c][x].whole, &dx_[c][x].phase);
      for (int i = 0; i < 4; ++i) {
        const std::int64_t col =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + dx_[c][x].whole - 1 + i, 0,
                                     static_cast<std::int64_t>(width) - 1);
        taps_[c][x][i] = static_cast<std::int32_t>(3 * col + c);
      }
    }
  }
}

const unsigned char* Filter::Line(std::int64_t y) const {
  y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(height_) - 1);
  return ring_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 3;
}

const std::int32_t* Filter::LineIQ(std::int64_t y) const {
  y = std::clamp<std::int64_t>(y, 0, static_cast<std::int64_t>(height_) - 1);
  return ringIQ_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 2;
}

// Takes line y into the ring with its I and Q.
void Filter::Load(std::uint32_t y, const unsigned char* line) {
  std::memcpy(ring_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 3, line,
              static_cast<std::size_t>(width_) * 3);
  std::int32_t* iq = ringIQ_.data() + static_cast<std::size_t>(y % ringLines_) * width_ * 2;
  for (std::uint32_t x = 0; x < width_; ++x, line += 3) {
    iq[x] = IOf(line[0], line[1], line[2]);
    iq[width_ + x] = QOf(line[0], line[1], line[2]);
  }
}

void Filter::AddToSums(std::uint32_t y, int sign) {
  const std::int32_t* iq = LineIQ(y);
  for (std::uint32_t x = 0; x < width_; ++x) {
    sumI_[x] += sign * iq[x];
    sumQ_[x] += sign * iq[width_ + x];
  }
}

// The guard's lines move down by one: line `enter` comes in, `leave` goes.
void Filter::MoveSums(std::uint32_t enter, std::uint32_t leave) {
  const std::int32_t* in = LineIQ(enter);
  const std::int32_t* out = LineIQ(leave);
  for (std::uint32_t x = 0; x < width_; ++x) {
    sumI_[x] += in[x] - out[x];
    sumQ_[x] += in[width_ + x] - out[width_ + x];
  }
}

// Channel c realigned at column x of the line being filtered: the 4 x 4
// cubic over the page's pixels, edges repeated, rounded to a byte.
int Filter::Sample(int c, std::uint32_t x) const {
  const TapRow* taps = Taps();
  const int* tx = taps[dx_[c][x].phase];
  const int* ty = taps[dy_[c].phase];
  const std::array<std::int32_t, 4>& at = taps_[c][x];
  std::int32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    if (ty[j] == 0) continue;
    const unsigned char* line = rows_[c][j];
    sum += ty[j] *
           (tx[0] * line[at[0]] + tx[1] * line[at[1]] + tx[2] * line[at[2]] + tx[3] * line[at[3]]);
  }
  // RoundDiv(sum, 128 * 128) clamped to a byte; a negative sum gives 0 either way.
  return sum <= 0 ? 0 : std::min(255, (sum + 8192) >> 14);
}

void Filter::FilterLine(std::uint32_t y, unsigned char* out) {
  const unsigned char* src = Line(y);
  std::memcpy(out, src, static_cast<std::size_t>(width_) * 3);
  for (int c = 0; c < 3; c += 2) {
    for (int j = 0; j < 4; ++j)
      rows_[c][j] = Line(static_cast<std::int64_t>(y) + dy_[c].whole - 1 + j);
  }
  const std::int32_t* iq = LineIQ(y);
  prefI_[0] = prefQ_[0] = 0;
  for (std::uint32_t x = 0; x < width_; ++x) {
    prefI_[x + 1] = prefI_[x] + sumI_[x];
    prefQ_[x + 1] = prefQ_[x] + sumQ_[x];
  }
  const std::int64_t lines = std::min<std::int64_t>(height_ - 1, y + guard_) -
                             std::max<std::int64_t>(0, static_cast<std::int64_t>(y) - guard_) + 1;
  for (std::uint32_t x = 0; x < width_; ++x) {
    // The rule's candidate test in the engine's doubles, after an exact
    // integer test that turns away what lies clearly below its chroma (the
    // doubles differ from the exact values by far less than the margin).
    if (std::abs(iq[x]) + std::abs(iq[width_ + x]) < kCandidateChroma * 1000 - 10) continue;
    const unsigned char* p = src + 3 * x;
    double my, mi, mq;
    CImageFringeRemoval::SRGBTripple::ToYIQ(p[0], p[1], p[2], &my, &mi, &mq);
    if (!(my < kCandidateLuma && std::abs(mi) + std::abs(mq) >= kCandidateChroma)) continue;
    // Chroma is measured from the paper's colour, so that a tint is not
    // taken for a fringe and a fringe on tinted paper goes back to the tint.
    const std::int64_t pi = shifts_.paperI, pq = shifts_.paperQ;
    const std::int64_t i0 = IOf(p[0], p[1], p[2]) - pi, q0 = QOf(p[0], p[1], p[2]) - pq;
    const std::int64_t chroma = std::abs(i0) + std::abs(q0);
    const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - guard_);
    const std::int64_t right = std::min<std::int64_t>(width_ - 1, x + guard_);
    const std::int64_t count = (right - left + 1) * lines;
    const std::int64_t si = prefI_[right + 1] - prefI_[left] - pi * count;
    const std::int64_t sq = prefQ_[right + 1] - prefQ_[left] - pq * count;
    if (kGuardDen * (std::abs(si) + std::abs(sq)) > kGuardNum * chroma * count) continue;
    const int r = Sample(0, x), b = Sample(2, x);
    std::int64_t i1 = IOf(r, p[1], b) - pi, q1 = QOf(r, p[1], b) - pq;
    const std::int64_t left1 = std::abs(i1) + std::abs(q1);
    if (kChromaKeepDen * left1 > kChromaKeepNum * chroma) continue;
    const std::int64_t luma = YOf(p[0], p[1], p[2]);
    const bool calm = kCalmDen * (std::abs(si) + std::abs(sq)) <= kCalmNum * chroma * count;
    if (left1 <= kNeutralChroma || (calm && left1 <= kCalmNeutralChroma)) i1 = q1 = 0;
    i1 += pi;
    q1 += pq;
    unsigned char* o = out + 3 * x;
    o[0] = ToByte(luma, i1, q1, 956, 621);
    o[1] = ToByte(luma, i1, q1, -272, -647);
    o[2] = ToByte(luma, i1, q1, -1106, 1703);
    if (o[0] != p[0] || o[1] != p[1] || o[2] != p[2]) ++corrected_;
  }
}

bool Filter::Run(std::uint32_t begin, std::uint32_t end, const ReadLine& read,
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
  const std::size_t lineBytes = static_cast<std::size_t>(width_) * 3;
  ring_.assign(ringLines_ * lineBytes, 0);
  sumI_.assign(width_, 0);
  sumQ_.assign(width_, 0);
  prefI_.assign(width_ + 1, 0);
  prefQ_.assign(width_ + 1, 0);
  ringIQ_.assign(static_cast<std::size_t>(ringLines_) * width_ * 2, 0);
  std::vector<unsigned char> out(lineBytes);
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
    if (!write(y, out.data(), Line(y))) return false;
  }
  return true;
}

}  // namespace fr::realign
