// Estimate.cpp: gradient correlation per zone, parabola refinement, the fit
// across zones and the iterations on the realigned band.
#include "realign/Estimate.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "realign/Settings.h"

namespace fr::realign {
namespace {

// A channel of the band as read (levels 0..255) and one realigned by the
// cubic (times 128 * 128).
using Raw = std::vector<std::int16_t>;
using Plane = std::vector<std::int32_t>;

// The band's three channels as integer planes, width x lines.
struct Band {
  std::uint32_t width = 0, lines = 0;
  Raw channel[3];
};

Band LoadBand(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
              std::uint32_t lines) {
  Band band;
  band.width = width;
  band.lines = lines;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  for (Raw& p : band.channel) p.resize(n);
  for (std::uint32_t y = 0; y < lines; ++y) {
    const unsigned char* line = pixels + y * stride;
    const std::size_t base = static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) band.channel[c][base + x] = line[3 * x + c];
    }
  }
  return band;
}

// The edge pixels of green in each zone: |gx| + |gy| at least the
// threshold, far enough from the band's sides for every offset searched.
using Edges = std::vector<std::uint32_t>;

void FindEdges(const Band& band, Edges zones[kZones]) {
  const Raw& g = band.channel[1];
  const std::int64_t w = band.width;
  for (std::uint32_t y = kBandMargin; y + kBandMargin < band.lines; ++y) {
    for (std::uint32_t x = kBandMargin; x + kBandMargin < band.width; ++x) {
      const std::size_t k = static_cast<std::size_t>(y) * w + x;
      const int gx = g[k + 1] - g[k - 1], gy = g[k + w] - g[k - w];
      if (std::abs(gx) + std::abs(gy) < kEdgeThreshold) continue;
      zones[static_cast<std::uint64_t>(x) * kZones / band.width].push_back(
          static_cast<std::uint32_t>(k));
    }
  }
}

// Correlation of green's gradients at the edge pixels with those of plane
// c at each offset (dx, dy) in [-n, n]: scores[(dy + n) * (2n + 1) + dx + n].
template <typename T>
void Score(const Band& band, const std::vector<T>& c, const Edges& edges, int n,
           std::int64_t* scores) {
  const Raw& g = band.channel[1];
  const std::int64_t w = band.width;
  const int side = 2 * n + 1;
  std::fill(scores, scores + side * side, 0);
  for (const std::uint32_t k : edges) {
    const std::int64_t gx = g[k + 1] - g[k - 1], gy = g[k + w] - g[k - w];
    for (int dy = -n; dy <= n; ++dy) {
      std::int64_t* row = scores + (dy + n) * side + n;
      for (int dx = -n; dx <= n; ++dx) {
        const std::int64_t q = k + dy * w + dx;
        row[dx] += gx * (c[q + 1] - c[q - 1]) + gy * (c[q + w] - c[q - w]);
      }
    }
  }
}

struct ZoneShift {
  bool ok = false;
  int dx = 0, dy = 0;  // 1/32 px
  std::int64_t weight = 0;
};

// The vertex of the parabola through (-1, lo), (0, mid), (1, hi), in 1/32
// px: 16 (lo - hi) / (lo - 2 mid + hi), rounded; 0 when flat.
int Vertex(std::int64_t lo, std::int64_t mid, std::int64_t hi) {
  const std::int64_t den = lo - 2 * mid + hi;
  if (den >= 0) return 0;
  const std::int64_t v = RoundDiv(16 * (lo - hi), den);
  return static_cast<int>(std::clamp<std::int64_t>(v, -kPhases / 2, kPhases / 2));
}

ZoneShift Peak(const std::int64_t* s, int n, std::int64_t weight) {
  const int side = 2 * n + 1;
  int best = 0;
  for (int k = 1; k < side * side; ++k) {
    if (s[k] > s[best]) best = k;
  }
  ZoneShift z;
  if (s[best] <= 0) return z;
  const int bx = best % side, by = best / side;
  z.ok = true;
  z.weight = std::min<std::int64_t>(weight, kMaxZoneWeight);
  z.dx = (bx - n) * kPhases;
  z.dy = (by - n) * kPhases;
  if (bx > 0 && bx < side - 1) z.dx += Vertex(s[best - 1], s[best], s[best + 1]);
  if (by > 0 && by < side - 1) z.dy += Vertex(s[best - side], s[best], s[best + side]);
  return z;
}

// One vertical offset and a horizontal offset linear across the width,
// weighted least squares over the zones; u = 2z - 5 is a zone centre's
// place across the page, in sixths of the half width.
ChannelOffset Fit(const ZoneShift zones[kZones]) {
  std::int64_t sw = 0, swu = 0, swuu = 0, swd = 0, swud = 0, swdy = 0;
  int count = 0;
  for (int z = 0; z < kZones; ++z) {
    if (!zones[z].ok) continue;
    const std::int64_t w = zones[z].weight, u = 2 * z - 5;
    ++count;
    sw += w;
    swu += w * u;
    swuu += w * u * u;
    swd += w * zones[z].dx;
    swud += w * u * zones[z].dx;
    swdy += w * zones[z].dy;
  }
  ChannelOffset o;
  if (count == 0 || sw == 0) return o;
  o.dy = static_cast<int>(RoundDiv(swdy, sw));
  const std::int64_t det = sw * swuu - swu * swu;
  if (count >= kMinZonesForSlope && det != 0) {
    o.dx = static_cast<int>(RoundDiv(swuu * swd - swu * swud, det));
    o.dxEdge = static_cast<int>(RoundDiv(6 * (sw * swud - swu * swd), det));
  } else {
    o.dx = static_cast<int>(RoundDiv(swd, sw));
  }
  return o;
}

// Floor division by 32 and the phase left over.
void SplitOffset(int v, int* whole, int* phase) {
  *whole = v >= 0 ? v / kPhases : -((-v + kPhases - 1) / kPhases);
  *phase = v - *whole * kPhases;
}

// Channel c resampled at the offsets of o with the cubic taps, times
// 128 * 128, a line at a time (vertical taps, then horizontal).
Plane Realign(const Band& band, const Raw& c, const ChannelOffset& o) {
  const std::int64_t w = band.width, h = band.lines;
  const TapRow* taps = Taps();
  int wy = 0, py = 0;
  SplitOffset(o.dy, &wy, &py);
  std::vector<std::int64_t> cols(4 * w);
  std::vector<int> phases(w);
  for (std::int64_t x = 0; x < w; ++x) {
    int wx = 0;
    SplitOffset(DxAt(o, static_cast<std::uint32_t>(x), band.width), &wx, &phases[x]);
    for (int i = 0; i < 4; ++i)
      cols[4 * x + i] = std::clamp<std::int64_t>(x + wx - 1 + i, 0, w - 1);
  }
  Plane out(c.size());
  std::vector<std::int32_t> line(w);
  for (std::int64_t y = 0; y < h; ++y) {
    std::int64_t rows[4];
    for (int j = 0; j < 4; ++j) rows[j] = std::clamp<std::int64_t>(y + wy - 1 + j, 0, h - 1) * w;
    for (std::int64_t x = 0; x < w; ++x) {
      std::int32_t sum = 0;
      for (int j = 0; j < 4; ++j) sum += taps[py][j] * c[rows[j] + x];
      line[x] = sum;
    }
    for (std::int64_t x = 0; x < w; ++x) {
      const int* t = taps[phases[x]];
      std::int32_t sum = 0;
      for (int i = 0; i < 4; ++i) sum += t[i] * line[cols[4 * x + i]];
      out[y * w + x] = sum;
    }
  }
  return out;
}

ChannelOffset Add(const ChannelOffset& a, const ChannelOffset& b) {
  ChannelOffset s;
  s.dx = std::clamp(a.dx + b.dx, -kMaxOffset, kMaxOffset);
  s.dy = std::clamp(a.dy + b.dy, -kMaxOffset, kMaxOffset);
  s.dxEdge = std::clamp(a.dxEdge + b.dxEdge, -kMaxOffset, kMaxOffset);
  return s;
}

// The fit of one channel's zone peaks over offsets within +-n of `at`.
template <typename T>
ChannelOffset FitZones(const Band& band, const std::vector<T>& c, const Edges edges[kZones],
                       int n) {
  std::vector<std::int64_t> scores((2 * n + 1) * (2 * n + 1));
  ZoneShift zones[kZones];
  for (int z = 0; z < kZones; ++z) {
    if (edges[z].empty()) continue;
    Score(band, c, edges[z], n, scores.data());
    zones[z] = Peak(scores.data(), n, static_cast<std::int64_t>(edges[z].size()));
  }
  return Fit(zones);
}

ChannelOffset EstimateChannel(const Band& band, int channel, const Edges edges[kZones]) {
  const Raw& c = band.channel[channel];
  ChannelOffset model = FitZones(band, c, edges, kSearch);
  for (int k = 0; k < kIterations; ++k) {
    const ChannelOffset residual = FitZones(band, Realign(band, c, model), edges, 1);
    if (residual.Zero()) break;
    model = Add(model, residual);
  }
  return model;
}

// The chroma of the paper (I and Q times 1000) over `lines` lines of
// `width` pixels, line(y) giving line y, whose Red(x), Green(x) and Blue(x)
// are its samples: the median, in whole levels, over pixels of luma at
// least kPaperLuma with a flat green around them. A median, so that a light
// coloured object in the band (a highlighter stroke) does not move it.
template <typename Line>
void MeasurePaperOn(std::uint32_t width, std::uint32_t lines, const Line& line, Shifts* shifts) {
  constexpr int kRange = 160;  // |I| and |Q| of a byte colour stay below 160 levels
  std::vector<std::int64_t> hi(2 * kRange + 1), hq(2 * kRange + 1);
  std::int64_t n = 0;
  for (std::uint32_t y = 1; y + 1 < lines; ++y) {
    const auto above = line(y - 1), at = line(y), below = line(y + 1);
    for (std::uint32_t x = 1; x + 1 < width; ++x) {
      const int r = at.Red(x), g = at.Green(x), b = at.Blue(x);
      if (299 * r + 587 * g + 114 * b < 1000 * kPaperLuma) continue;
      if (std::abs(at.Green(x + 1) - at.Green(x - 1)) + std::abs(below.Green(x) - above.Green(x)) >
          kPaperFlatness) {
        continue;
      }
      ++hi[kRange + RoundDiv(596 * r - 274 * g - 322 * b, 1000)];
      ++hq[kRange + RoundDiv(211 * r - 523 * g + 312 * b, 1000)];
      ++n;
    }
  }
  if (n < kPaperMinPixels) return;
  const auto median = [&](const std::vector<std::int64_t>& h) {
    std::int64_t seen = 0;
    for (int v = 0; v <= 2 * kRange; ++v) {
      seen += h[v];
      if (2 * seen > n) return (v - kRange) * 1000;
    }
    return 0;
  };
  shifts->paperI = median(hi);
  shifts->paperQ = median(hq);
}

// A line of a band's planes.
struct PlaneLine {
  const std::int16_t *r, *g, *b;
  int Red(std::uint32_t x) const { return r[x]; }
  int Green(std::uint32_t x) const { return g[x]; }
  int Blue(std::uint32_t x) const { return b[x]; }
};

// A line of bytes as read, red first.
struct ByteLine {
  const unsigned char* p;
  int Red(std::uint32_t x) const { return p[3 * x]; }
  int Green(std::uint32_t x) const { return p[3 * x + 1]; }
  int Blue(std::uint32_t x) const { return p[3 * x + 2]; }
};

void MeasurePaper(const Band& band, Shifts* shifts) {
  const std::size_t w = band.width;
  MeasurePaperOn(
      band.width, band.lines,
      [&](std::uint32_t y) {
        const std::size_t k = std::size_t{y} * w;
        return PlaneLine{band.channel[0].data() + k, band.channel[1].data() + k,
                         band.channel[2].data() + k};
      },
      shifts);
}

}  // namespace

std::uint32_t LookAheadLines(unsigned dpi, std::uint32_t height) {
  return std::min<std::uint64_t>(height, 3ull * std::max(dpi, 1u));
}

Shifts MeasurePaper(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                    std::uint32_t lines) {
  Shifts result;
  if (width < 3 || lines < 3) return result;
  // Straight from the bytes: the band's planes are not needed here.
  MeasurePaperOn(
      width, lines, [&](std::uint32_t y) { return ByteLine{pixels + std::size_t{y} * stride}; },
      &result);
  return result;
}

Shifts EstimateShifts(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t lines, unsigned dpi) {
  Shifts result;
  if (width < kZones * 4 * kBandMargin || lines < 4 * kBandMargin) return result;
  const std::uint32_t tries[3] = {std::min(lines, std::max(256u, dpi)),
                                  std::min<std::uint32_t>(lines, 2 * dpi), lines};
  for (std::uint32_t t = 0; t < 3; ++t) {
    const std::uint32_t used = std::max(tries[0], tries[t]);
    if (t > 0 && used <= result.lines) continue;
    const Band band = LoadBand(pixels, stride, width, used);
    Edges edges[kZones];
    FindEdges(band, edges);
    unsigned zones = 0;
    for (const Edges& e : edges) zones += e.size() >= MinZoneEdges(dpi) ? 1 : 0;
    result.lines = used;
    result.zones = zones;
    if (zones < kMinZones && used < lines) continue;
    if (zones == 0) return result;
    MeasurePaper(band, &result);
    // Zones below the edge count are dropped before the correlation.
    for (Edges& e : edges) {
      if (e.size() < MinZoneEdges(dpi)) e.clear();
    }
    result.red = EstimateChannel(band, 0, edges);
    result.blue = EstimateChannel(band, 2, edges);
    return result;
  }
  return result;
}

}  // namespace fr::realign
