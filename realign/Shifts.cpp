// Shifts.cpp: the cubic tap table and the shift helpers.
#include "realign/Shifts.h"

#include <cstdio>
#include <cstdlib>

namespace fr::realign {
namespace {

// The cubic convolution weights of parameter a = -3/4 at t = p / 32, times
// 128: each polynomial in p over 1024 (a = -A / 4 with A = 3), rounded; the
// rounding remainder goes to the larger middle tap so that a row sums to
// exactly 128. A sharper cubic than Catmull-Rom (a = -1/2): at half-pixel
// offsets it keeps more of an edge's steepness, and the realigned channel
// matches green's edges more closely.
struct TapTable {
  int rows[kPhases][4];
  TapTable() {
    constexpr std::int64_t A = 3;
    for (std::int64_t p = 0; p < kPhases; ++p) {
      const std::int64_t p2 = p * p, p3 = p2 * p;
      int* w = rows[p];
      w[0] = static_cast<int>(RoundDiv(-A * (p3 - 64 * p2 + 1024 * p), 1024));
      w[1] = static_cast<int>(RoundDiv((8 - A) * p3 - 32 * (12 - A) * p2 + 131072, 1024));
      w[2] = static_cast<int>(RoundDiv(-(8 - A) * p3 + (384 - 64 * A) * p2 + 1024 * A * p, 1024));
      w[3] = static_cast<int>(RoundDiv(A * (p3 - 32 * p2), 1024));
      const int rest = 128 - (w[0] + w[1] + w[2] + w[3]);
      w[w[1] >= w[2] ? 1 : 2] += rest;
    }
  }
};

int Ceil32(int v) { return (std::abs(v) + kPhases - 1) / kPhases; }

int ChannelReach(const ChannelOffset& o) {
  const int dx = std::abs(o.dx) + std::abs(o.dxEdge);
  const int dy = std::abs(o.dy);
  return Ceil32(dx > dy ? dx : dy);
}

}  // namespace

const TapRow* Taps() {
  static const TapTable table;
  return table.rows;
}

int ReachPixels(const Shifts& shifts) {
  const int r = ChannelReach(shifts.red), b = ChannelReach(shifts.blue);
  return r > b ? r : b;
}

void FormatShifts(const Shifts& shifts, char* text, unsigned size) {
  const auto px = [](int v) { return v / static_cast<double>(kPhases); };
  std::snprintf(text, size, "R %+.2f,%+.2f edge %+.2f; B %+.2f,%+.2f edge %+.2f (zones %u)",
                px(shifts.red.dx), px(shifts.red.dy), px(shifts.red.dxEdge), px(shifts.blue.dx),
                px(shifts.blue.dy), px(shifts.blue.dxEdge), shifts.zones);
}

}  // namespace fr::realign
