// Shifts.h: the misregistration of a page's red and blue channels against
// green, and the fixed-point arithmetic shared by the estimator and the
// realigning filter.
//
// Offsets are integers in 1/32 pixel (kPhases per pixel). A channel's
// realigned value at column x, line y is its source value at
// x + DxAt(x), y + dy: the offset points from a green pixel to where the
// channel saw the same place of the page.
//
// Thread safety: plain values and pure functions. Units: 1/32 px.
#ifndef FR_REALIGN_SHIFTS_H
#define FR_REALIGN_SHIFTS_H

#include <cstdint>

namespace fr::realign {

constexpr int kPhases = 32;  // subpixel steps per pixel

struct ChannelOffset {
  int dx = 0;      // horizontal offset at the page's centre
  int dy = 0;      // vertical offset, the same across the page
  int dxEdge = 0;  // extra horizontal offset at the right edge (its negative at the left)

  bool operator==(const ChannelOffset& o) const {
    return dx == o.dx && dy == o.dy && dxEdge == o.dxEdge;
  }
  bool operator!=(const ChannelOffset& o) const { return !(*this == o); }
  bool Zero() const { return dx == 0 && dy == 0 && dxEdge == 0; }
};

struct Shifts {
  ChannelOffset red;
  ChannelOffset blue;
  // Zones of the look-ahead band that held enough edges, and the lines
  // looked at; 0 zones means no evidence, and then both offsets are zero.
  unsigned zones = 0;
  unsigned lines = 0;
  // The paper's chroma in thousandths of a level (the rule's I and Q times
  // 1000): the mean over the band's bright, flat pixels; 0 for white paper
  // and when the band holds too few of them.
  int paperI = 0;
  int paperQ = 0;

  bool Zero() const { return red.Zero() && blue.Zero(); }
};

// n / d rounded to the nearest integer, halves away from zero. REQUIRES: d != 0.
inline std::int64_t RoundDiv(std::int64_t n, std::int64_t d) {
  if (d < 0) n = -n, d = -d;
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// The horizontal offset at column x of a page `width` pixels wide:
// dx + dxEdge * (2x + 1 - width) / width, rounded.
inline int DxAt(const ChannelOffset& o, std::uint32_t x, std::uint32_t width) {
  if (o.dxEdge == 0 || width == 0) return o.dx;
  const std::int64_t along = 2 * static_cast<std::int64_t>(x) + 1 - width;
  return o.dx + static_cast<int>(RoundDiv(o.dxEdge * along, width));
}

// The largest |offset| in whole pixels, rounded up, over both channels and
// both directions (the lines and columns a realigned pixel reaches).
int ReachPixels(const Shifts& shifts);

// Cubic convolution taps (a = -3/4) for each phase, in 1/128: Taps()[p][k]
// weighs the sample at floor position - 1 + k; every row sums to 128,
// phase 0 is {0, 128, 0, 0}.
using TapRow = int[4];
const TapRow* Taps();

// "R dx,dy (+-edge) B dx,dy" in pixels with two decimals, for messages.
// Writes at most `size` bytes, always terminated.
void FormatShifts(const Shifts& shifts, char* text, unsigned size);

}  // namespace fr::realign

#endif  // FR_REALIGN_SHIFTS_H
