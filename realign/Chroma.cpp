// Chroma.cpp: the fringe a neutral page would show after its chroma was
// coded at half resolution, predicted around a pixel and compared with the
// chroma it has (pages with halved chroma; Filter.h).
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "realign/Filter.h"
#include "realign/Levels.h"
#include "realign/Settings.h"

namespace fr::realign {
namespace {

// The chroma block a pixel's decoder blends with its own: the one on the
// pixel's side (the triangle upsampling of the common decoders, 3/4 of the
// own block and 1/4 of that one, in each direction), clamped to the blocks
// there are. A pixel's own block is pixel / 2.
inline std::int64_t NeighbourBlock(std::int64_t pixel, std::int64_t blocks) {
  const std::int64_t own = pixel / 2;
  return std::clamp<std::int64_t>(pixel % 2 == 0 ? own - 1 : own + 1, 0, blocks - 1);
}

}  // namespace

template <typename Value>
bool BasicFilter<Value>::NeutralFringe(std::uint32_t x, std::uint32_t y, const int* field,
                                       std::int64_t pi, std::int64_t pq, std::int64_t* i,
                                       std::int64_t* q) const {
  constexpr std::int64_t kScale = kLevelScale<Value>;
  const std::int64_t w = width_, h = height_;
  const std::int64_t blocksX = (w + 1) / 2, blocksY = (h + 1) / 2;
  // The neighbourhood's pixels, clamped to the page.
  std::int64_t cols[3], rows[3];
  for (int k = 0; k < 3; ++k) {
    cols[k] = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) + k - 1, 0, w - 1);
    rows[k] = std::clamp<std::int64_t>(static_cast<std::int64_t>(y) + k - 1, 0, h - 1);
  }
  // The blocks they read: at most 3 x 3, from (bx0, by0) to (bx1, by1).
  std::int64_t bx0 = blocksX, bx1 = 0, by0 = blocksY, by1 = 0;
  for (int k = 0; k < 3; ++k) {
    const std::int64_t nx = NeighbourBlock(cols[k], blocksX), ny = NeighbourBlock(rows[k], blocksY);
    bx0 = std::min({bx0, cols[k] / 2, nx});
    bx1 = std::max({bx1, cols[k] / 2, nx});
    by0 = std::min({by0, rows[k] / 2, ny});
    by1 = std::max({by1, rows[k] / 2, ny});
  }
  // The offsets tried. Vertical ones stay within the lines the ring holds:
  // the blocks reach 3 lines from the pixel, the bilinear read one more.
  constexpr std::size_t kTries = std::size(kModelScales);
  const int reachY = (static_cast<int>(halo_) - 4) * kPhases;
  int offsets[kTries][4] = {};
  int most = 0;
  for (std::size_t s = 0; s < kTries; ++s) {
    for (int k = 0; k < 4; ++k) {
      const int limit = k % 2 == 0 ? stretchLimit_ : std::min(stretchLimit_, reachY);
      const int v = std::clamp(field[k] * kModelScales[s][0] / kModelScales[s][1],
                               field[k] - kModelReach, field[k] + kModelReach);
      offsets[s][k] = std::clamp(v, -limit, limit);
      most = std::max(most, std::abs(offsets[s][k]));
    }
  }
  // Over a box that holds every sample read: the luma's range, and each
  // channel's lightest, which must be about neutral (ink on paper, not on
  // a highlighter's or a swatch's colour).
  const std::int64_t radius = std::min<std::int64_t>(halo_, (most + kPhases - 1) / kPhases + 3);
  std::int64_t darkest = 1000 * 255 * kScale, brightest = 0;
  std::int64_t lightest[3] = {0, 0, 0};
  const std::int64_t left = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - radius);
  const std::int64_t right = std::min<std::int64_t>(w - 1, x + radius);
  for (std::int64_t dy = -radius; dy <= radius; ++dy) {
    const Value* line = Line(static_cast<std::int64_t>(y) + dy);
    for (std::int64_t k = left; k <= right; ++k) {
      const Value* p = line + 3 * k;
      for (int c = 0; c < 3; ++c) lightest[c] = std::max<std::int64_t>(lightest[c], p[c]);
      const std::int64_t luma = LumaOf(p);
      darkest = std::min(darkest, luma);
      brightest = std::max(brightest, luma);
    }
  }
  if (std::max({lightest[0], lightest[1], lightest[2]}) -
          std::min({lightest[0], lightest[1], lightest[2]}) >
      kModelGroundSpread * kScale) {
    return false;
  }
  // The neutral page's level where the luma reads `luma` (thousandths),
  // held to the box's range in whole levels.
  const std::int64_t low = 1000 * (darkest / 1000), high = 1000 * (brightest / 1000);
  if (high - low < kModelContrast * 1000 * kScale) return false;
  const auto neutral = [&](std::int64_t luma) { return std::clamp(luma, low, high); };
  // Where the luma is flat, a neutral page has no fringe to show: a few
  // pixels of colour there are noise, more are a coloured object. (Tested
  // before the tries, which cost the most.)
  int flatColour = 0;
  // The luma of column k of a line, clamped to the line.
  const auto lumaOf = [w](const Value* line, std::int64_t k) {
    return LumaOf(line + 3 * std::clamp<std::int64_t>(k, 0, w - 1));
  };
  for (std::int64_t dy = 1 - radius; dy < radius; ++dy) {
    const std::int64_t row = static_cast<std::int64_t>(y) + dy;
    const std::int32_t* iq = LineIQ(row);
    const Value *above = Line(row - 1), *here = Line(row), *below = Line(row + 1);
    for (std::int64_t k = left; k <= right; ++k) {
      if (std::abs(iq[k] - pi) + std::abs(iq[width_ + k] - pq) <=
          kModelFlatChroma * 1000 * kScale) {
        continue;
      }
      const std::int64_t slope = std::abs(lumaOf(here, k + 1) - lumaOf(here, k - 1)) +
                                 std::abs(lumaOf(below, k) - lumaOf(above, k));
      if (slope <= kModelFlatSlope * 1000 * kScale && ++flatColour > kModelFlatMost) return false;
    }
  }
  // The luma the tries read, from (px0, py0): the blocks' pixels and the
  // offsets' reach around them, with the bilinear read's next pixel.
  constexpr int kPatch = 24;
  int reachX = 0, reachV = 0;
  for (std::size_t s = 0; s < kTries; ++s) {
    reachX = std::max({reachX, std::abs(offsets[s][0]), std::abs(offsets[s][2])});
    reachV = std::max({reachV, std::abs(offsets[s][1]), std::abs(offsets[s][3])});
  }
  reachX = (reachX + kPhases - 1) / kPhases;
  reachV = (reachV + kPhases - 1) / kPhases;
  const std::int64_t px0 = 2 * bx0 - reachX, py0 = 2 * by0 - reachV;
  const std::int64_t pw = 2 * (bx1 - bx0) + 2 + 2 * reachX + 1;
  const std::int64_t ph = 2 * (by1 - by0) + 2 + 2 * reachV + 1;
  if (pw > kPatch || ph > kPatch) return false;
  std::int64_t patch[kPatch][kPatch];
  for (std::int64_t r = 0; r < ph; ++r) {
    const Value* line = Line(py0 + r);
    for (std::int64_t c = 0; c < pw; ++c) patch[r][c] = lumaOf(line, px0 + c);
  }
  // The luma read bilinearly at column px + ox / 32, line py + oy / 32,
  // times 32 * 32; a try's offsets split once into whole pixels and
  // phases, the same for every pixel it reads.
  struct Read {
    std::int64_t wx, fx, wy, fy;
  };
  const auto split = [](int ox, int oy) {
    Read at{FloorDiv(ox, kPhases), 0, FloorDiv(oy, kPhases), 0};
    at.fx = ox - kPhases * at.wx;
    at.fy = oy - kPhases * at.wy;
    return at;
  };
  // The blocks' pixels, 4 a block in the blocks' order (a pixel past the
  // page's edge repeats the last): where the patch holds them, and the sum
  // of each block's green, which no try moves.
  std::int64_t at[9 * 4];
  std::int64_t green[9] = {};
  int blocks = 0;
  for (std::int64_t blockY = by0; blockY <= by1; ++blockY) {
    for (std::int64_t blockX = bx0; blockX <= bx1; ++blockX, ++blocks) {
      for (int j = 0; j < 2; ++j) {
        const std::int64_t py = std::min(h - 1, 2 * blockY + j);
        for (int k = 0; k < 2; ++k) {
          const std::int64_t px = std::min(w - 1, 2 * blockX + k);
          at[4 * blocks + 2 * j + k] = (py - py0) * kPatch + (px - px0);
          green[blocks] += neutral(patch[py - py0][px - px0]);
        }
      }
    }
  }
  const std::int64_t* flat = &patch[0][0];
  // The neutral page's level read there at a try's offsets.
  // The patch holds the pixel right of and below every pixel read (its
  // width and height count them), so the four weights are taken whole,
  // the zero ones too; the sum is never negative.
  const auto between = [&](std::int64_t index, const Read& read) {
    const std::int64_t* top = flat + index + read.wy * kPatch + read.wx;
    const std::int64_t wx = kPhases - read.fx, wy = kPhases - read.fy;
    const std::int64_t v = wy * (wx * top[0] + read.fx * top[1]) +
                           read.fy * (wx * top[kPatch] + read.fx * top[kPatch + 1]);
    return neutral((v + kPhases * kPhases / 2) / (kPhases * kPhases));
  };
  // Each try's chroma at the neighbourhood's pixels: each block's chroma
  // summed over its 4 pixels (red and blue the neutral page where the
  // offsets put them, green in place), then the decoder's triangle
  // upsampling. The undisplaced neutral page has none.
  std::int64_t predicted[kTries][3][3][2] = {};
  for (std::size_t s = 0; s < kTries; ++s) {
    const int* o = offsets[s];
    const Read readRed = split(-o[0], -o[1]), readBlue = split(-o[2], -o[3]);
    std::int64_t bi[3][3] = {}, bq[3][3] = {};
    int block = 0;
    for (std::int64_t blockY = by0; blockY <= by1; ++blockY) {
      for (std::int64_t blockX = bx0; blockX <= bx1; ++blockX, ++block) {
        std::int64_t red = 0, blue = 0;
        for (int m = 0; m < 4; ++m) {
          red += between(at[4 * block + m], readRed);
          blue += between(at[4 * block + m], readBlue);
        }
        bi[blockY - by0][blockX - bx0] = IOf(red, green[block], blue);
        bq[blockY - by0][blockX - bx0] = QOf(red, green[block], blue);
      }
    }
    constexpr std::int64_t kDiv = 4 * 16 * 1000;
    for (int r = 0; r < 3; ++r) {
      const std::int64_t y0 = rows[r] / 2 - by0, y1 = NeighbourBlock(rows[r], blocksY) - by0;
      for (int c = 0; c < 3; ++c) {
        const std::int64_t x0 = cols[c] / 2 - bx0, x1 = NeighbourBlock(cols[c], blocksX) - bx0;
        predicted[s][r][c][0] =
            RoundDiv(9 * bi[y0][x0] + 3 * bi[y0][x1] + 3 * bi[y1][x0] + bi[y1][x1], kDiv);
        predicted[s][r][c][1] =
            RoundDiv(9 * bq[y0][x0] + 3 * bq[y0][x1] + 3 * bq[y1][x0] + bq[y1][x1], kDiv);
      }
    }
  }
  // The chroma seen, and what each try leaves of it.
  std::int64_t seen = 0, residual[kTries] = {};
  for (int r = 0; r < 3; ++r) {
    const std::int32_t* iq = LineIQ(rows[r]);
    for (int c = 0; c < 3; ++c) {
      const std::int64_t oi = iq[cols[c]], oq = iq[width_ + cols[c]];
      seen += std::abs(oi) + std::abs(oq);
      for (std::size_t s = 0; s < kTries; ++s) {
        residual[s] += std::abs(oi - predicted[s][r][c][0]) + std::abs(oq - predicted[s][r][c][1]);
      }
    }
  }
  std::size_t best = 0;
  for (std::size_t s = 1; s < kTries; ++s) {
    if (residual[s] < residual[best]) best = s;
  }
  if (kModelFitDen * residual[best] > kModelFitNum * seen) return false;
  const std::int32_t* iq = LineIQ(y);
  *i = iq[x] - predicted[best][1][1][0] - pi;
  *q = iq[width_ + x] - predicted[best][1][1][1] - pq;
  return true;
}

// The realignment of halved chroma (Filter.h) first; where it turns the
// pixel away, the neutral page's fringe.
template <typename Value>
bool BasicFilter<Value>::SubsampledChroma(std::uint32_t x, std::uint32_t y, std::int64_t chroma,
                                          std::int64_t box, std::int64_t count, std::int64_t* i,
                                          std::int64_t* q) const {
  const std::int64_t pi = shifts_.paperI * kLevelScale<Value>;
  const std::int64_t pq = shifts_.paperQ * kLevelScale<Value>;
  const ShiftField& f = *field_;
  const int field[4] = {f.At(lineKnots_, x, 0), f.At(lineKnots_, x, 1), f.At(lineKnots_, x, 2),
                        f.At(lineKnots_, x, 3)};
  const int most =
      std::max({std::abs(field[0]), std::abs(field[1]), std::abs(field[2]), std::abs(field[3])});
  // Below 600 DPI the coded chroma's smear passes the guard more easily
  // beside ink: there it is stricter.
  const bool guarded = dpi_ < 600
                           ? kSubsampledGuardDen * box <= kSubsampledGuardNum * chroma * count
                           : kGuardDen * box <= kGuardNum * chroma * count;
  if (guarded && Realigned(x, y, chroma, box, count, field, i, q)) return true;
  // The neutral page's fringe, where the box is calm.
  if (kModelCalmDen * box > kModelCalmNum * chroma * count) return false;
  if (!NearNeutralInk(x, y, std::min<int>(halo_, (2 * most + kPhases - 1) / kPhases + 2),
                      kSubsampledInkSpread)) {
    return false;
  }
  if (!NeutralFringe(x, y, field, pi, pq, i, q)) return false;
  if (std::abs(*i) + std::abs(*q) <= kNeutralChroma * kLevelScale<Value>) *i = *q = 0;
  return true;
}

// The realignments of a page with halved chroma at the field, stretched
// and at the coder's resolution, and the selection among them.
template <typename Value>
bool BasicFilter<Value>::Realigned(std::uint32_t x, std::uint32_t y, std::int64_t chroma,
                                   std::int64_t box, std::int64_t count, const int* field,
                                   std::int64_t* i, std::int64_t* q) const {
  constexpr std::int64_t scale = kLevelScale<Value>;
  const Value* p = Line(y) + 3 * x;
  const std::int64_t pi = shifts_.paperI * scale, pq = shifts_.paperQ * scale;
  const int rdx = field[0], rdy = field[1], bdx = field[2], bdy = field[3];
  const int r = Sample(0, x, y, rdx, rdy);
  const int b = Sample(2, x, y, bdx, bdy);
  std::int64_t i1 = IOf(r, p[1], b) - pi, q1 = QOf(r, p[1], b) - pq;
  std::int64_t left1 = std::abs(i1) + std::abs(q1);
  const bool strong = chroma >= kSmearWideChroma * scale;
  if ((strong ? kStrongCalmDen : kSubsampledCalmDen) * box <=
      (strong ? kStrongCalmNum : kSubsampledCalmNum) * chroma * count) {
    // The decoded chroma shows about half the shift: the field stretched,
    // within the reach the ring covers, where that leaves less chroma.
    const auto stretched = [&](int v) {
      return std::clamp(v * kStretchNum / kStretchDen, -stretchLimit_, stretchLimit_);
    };
    const int r2 = Sample(0, x, y, stretched(rdx), stretched(rdy));
    const int b2 = Sample(2, x, y, stretched(bdx), stretched(bdy));
    const std::int64_t i2 = IOf(r2, p[1], b2) - pi, q2 = QOf(r2, p[1], b2) - pq;
    const std::int64_t left2 = std::abs(i2) + std::abs(q2);
    if (left2 < left1) {
      i1 = i2;
      q1 = q2;
      left1 = left2;
    }
  }
  if (kBinnedCalmDen * box <= kBinnedCalmNum * chroma * count) {
    // The chroma at the coder's own resolution: the page binned 2 x 2,
    // red and blue realigned there by the field scaled to the shift the
    // blocks keep, green as it is.
    const auto scaled = [&](int v) {
      return std::clamp(v * kBinnedNum / kBinnedDen, -stretchLimit_, stretchLimit_);
    };
    const std::int64_t r3 = BinnedSample(0, x, y, scaled(rdx), scaled(rdy));
    const std::int64_t g3 = BinnedSample(1, x, y, 0, 0);
    const std::int64_t b3 = BinnedSample(2, x, y, scaled(bdx), scaled(bdy));
    const std::int64_t i3 = RoundDiv(IOf(r3, g3, b3), 16384) - pi;
    const std::int64_t q3 = RoundDiv(QOf(r3, g3, b3), 16384) - pq;
    const std::int64_t left3 = std::abs(i3) + std::abs(q3);
    if (left3 < left1) {
      i1 = i3;
      q1 = q3;
      left1 = left3;
    }
  }
  // Beside neutral ink, what the realignment leaves of a strong fringe on
  // such a page is mostly the coded chroma's smear over its 2 x 2 blocks,
  // not the page's colour.
  const bool smear =
      chroma >= kSmearMinChroma * scale && kSmearCalmDen * box <= kSmearCalmNum * chroma * count;
  const bool wide = smear && strong;
  if (wide ? kSmearWideDen * left1 > kSmearWideNum * chroma
           : kChromaKeepDen * left1 > kChromaKeepNum * chroma) {
    return false;
  }
  const int most = std::max({std::abs(rdx), std::abs(rdy), std::abs(bdx), std::abs(bdy)});
  if (!NearNeutralInk(x, y, std::min<int>(halo_, (most + kPhases - 1) / kPhases + 2),
                      kSubsampledInkSpread)) {
    return false;
  }
  const bool calm = kCalmDen * box <= kCalmNum * chroma * count;
  if (left1 <= kNeutralChroma * scale || (calm && left1 <= kCalmNeutralChroma * scale)) {
    i1 = q1 = 0;
  } else if (smear) {
    // Part of the smear is taken out too.
    i1 = i1 * kSmearKeepNum / kSmearKeepDen;
    q1 = q1 * kSmearKeepNum / kSmearKeepDen;
  }
  *i = i1;
  *q = q1;
  return true;
}

#define FR_CHROMA_INSTANCES(Value)                                                               \
  template bool BasicFilter<Value>::NeutralFringe(std::uint32_t, std::uint32_t, const int*,      \
                                                  std::int64_t, std::int64_t, std::int64_t*,     \
                                                  std::int64_t*) const;                          \
  template bool BasicFilter<Value>::SubsampledChroma(std::uint32_t, std::uint32_t, std::int64_t, \
                                                     std::int64_t, std::int64_t, std::int64_t*,  \
                                                     std::int64_t*) const;                       \
  template bool BasicFilter<Value>::Realigned(std::uint32_t, std::uint32_t, std::int64_t,        \
                                              std::int64_t, std::int64_t, const int*,            \
                                              std::int64_t*, std::int64_t*) const;
FR_CHROMA_INSTANCES(std::uint8_t)
FR_CHROMA_INSTANCES(std::uint16_t)
#undef FR_CHROMA_INSTANCES

}  // namespace fr::realign
