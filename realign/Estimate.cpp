// Estimate.cpp: gradient correlation per zone, parabola refinement, the fit
// across zones and the iterations on the realigned band.
#include "realign/Estimate.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "realign/Settings.h"

namespace fr::realign {
namespace {

// An array of n values left unset until written (the band's planes are
// written whole before they are read, so zeroing them first would be a
// pass over the band for nothing).
template <typename T>
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t n) : values_(new T[n]), size_(n) {}
  T& operator[](std::size_t k) { return values_[k]; }
  const T& operator[](std::size_t k) const { return values_[k]; }
  const T* data() const { return values_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<T[]> values_;
  std::size_t size_ = 0;
};

// A channel of the band as read (levels 0..255) and one realigned by the
// cubic (times 128 * 128).
using Raw = Buffer<std::int16_t>;
using Plane = Buffer<std::int32_t>;

// Runs body(0) to body(count - 1) on the tasks, or one after another.
void ForEach(const Tasks& tasks, std::uint32_t count,
             const std::function<void(std::uint32_t)>& body) {
  if (tasks && count > 1) {
    tasks(count, body);
    return;
  }
  for (std::uint32_t k = 0; k < count; ++k) body(k);
}

// Lines of the band a task takes at once, and edge pixels a task
// correlates at once.
constexpr std::uint32_t kLinesPerTask = 32;
constexpr std::size_t kEdgesPerTask = 4096;

// The pieces of kLinesPerTask lines that cover lines [from, to).
std::uint32_t LinePieces(std::uint32_t from, std::uint32_t to) {
  return to > from ? (to - from + kLinesPerTask - 1) / kLinesPerTask : 0;
}

// The band's three channels as integer planes, width x lines.
struct Band {
  std::uint32_t width = 0, lines = 0;
  Raw channel[3];
};

Band LoadBand(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
              std::uint32_t lines, const Tasks& tasks) {
  Band band;
  band.width = width;
  band.lines = lines;
  const std::size_t n = static_cast<std::size_t>(width) * lines;
  for (Raw& p : band.channel) p = Raw(n);
  ForEach(tasks, LinePieces(0, lines), [&](std::uint32_t piece) {
    const std::uint32_t first = piece * kLinesPerTask;
    const std::uint32_t last = std::min(lines, first + kLinesPerTask);
    for (std::uint32_t y = first; y < last; ++y) {
      const unsigned char* line = pixels + y * stride;
      const std::size_t base = static_cast<std::size_t>(y) * width;
      for (std::uint32_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) band.channel[c][base + x] = line[3 * x + c];
      }
    }
  });
  return band;
}

// The edge pixels of green in each zone: |gx| + |gy| at least the
// threshold, far enough from the band's sides for every offset searched.
// In the order of the lines (each piece of lines finds its own, joined in
// turn).
using Edges = std::vector<std::uint32_t>;

void FindEdges(const Band& band, Edges zones[kZones], const Tasks& tasks) {
  const Raw& g = band.channel[1];
  const std::int64_t w = band.width;
  const std::uint32_t from = kBandMargin;
  const std::uint32_t to = band.lines > kBandMargin ? band.lines - kBandMargin : 0;
  const std::uint32_t pieces = LinePieces(from, to);
  std::vector<Edges> found(std::size_t{pieces} * kZones);
  ForEach(tasks, pieces, [&](std::uint32_t piece) {
    Edges* mine = found.data() + std::size_t{piece} * kZones;
    const std::uint32_t first = from + piece * kLinesPerTask;
    const std::uint32_t last = std::min(to, first + kLinesPerTask);
    for (std::uint32_t y = first; y < last; ++y) {
      for (std::uint32_t x = kBandMargin; x + kBandMargin < band.width; ++x) {
        const std::size_t k = static_cast<std::size_t>(y) * w + x;
        const int gx = g[k + 1] - g[k - 1], gy = g[k + w] - g[k - w];
        if (std::abs(gx) + std::abs(gy) < kEdgeThreshold) continue;
        mine[static_cast<std::uint64_t>(x) * kZones / band.width].push_back(
            static_cast<std::uint32_t>(k));
      }
    }
  });
  for (std::uint32_t piece = 0; piece < pieces; ++piece) {
    for (int z = 0; z < kZones; ++z) {
      const Edges& e = found[std::size_t{piece} * kZones + z];
      zones[z].insert(zones[z].end(), e.begin(), e.end());
    }
  }
}

// Correlation of green's gradients at the edge pixels [begin, end) with
// those of plane c at each offset (dx, dy) in [-n, n]:
// scores[(dy + n) * (2n + 1) + dx + n].
template <typename C>
void Score(const Band& band, const C& c, const std::uint32_t* begin, const std::uint32_t* end,
           int n, std::int64_t* scores) {
  const Raw& g = band.channel[1];
  const std::int64_t w = band.width;
  const int side = 2 * n + 1;
  std::fill(scores, scores + side * side, 0);
  for (const std::uint32_t* e = begin; e != end; ++e) {
    const std::uint32_t k = *e;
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
// 128 * 128, a line at a time (vertical taps, then horizontal); each piece
// of lines on its own. Into *out, of c's size, every value written.
void Realign(const Band& band, const Raw& c, const ChannelOffset& o, const Tasks& tasks,
             Plane* planeOut) {
  Plane& out = *planeOut;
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
  ForEach(tasks, LinePieces(0, band.lines), [&](std::uint32_t piece) {
    const std::int64_t first = std::int64_t{piece} * kLinesPerTask;
    const std::int64_t last = std::min<std::int64_t>(h, first + kLinesPerTask);
    std::vector<std::int32_t> line(w);
    for (std::int64_t y = first; y < last; ++y) {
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
  });
}

ChannelOffset Add(const ChannelOffset& a, const ChannelOffset& b) {
  ChannelOffset s;
  s.dx = std::clamp(a.dx + b.dx, -kMaxOffset, kMaxOffset);
  s.dy = std::clamp(a.dy + b.dy, -kMaxOffset, kMaxOffset);
  s.dxEdge = std::clamp(a.dxEdge + b.dxEdge, -kMaxOffset, kMaxOffset);
  return s;
}

// The fit of each channel's zone peaks over offsets within +-n:
// channels[i]'s into fits[i]. Every zone's correlation is cut into pieces
// of its edge pixels, each summed on its own and the pieces added in turn:
// integer sums, so the scores are those of one pass over the zone.
template <typename C>
void FitZones(const Band& band, const std::vector<const C*>& channels, const Edges edges[kZones],
              int n, const Tasks& tasks, ChannelOffset* fits) {
  const std::size_t side = 2 * static_cast<std::size_t>(n) + 1, cells = side * side;
  struct Piece {
    std::size_t channel;
    int zone;
    std::size_t begin, end;
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    for (int z = 0; z < kZones; ++z) {
      for (std::size_t k = 0; k < edges[z].size(); k += kEdgesPerTask)
        pieces.push_back({i, z, k, std::min(edges[z].size(), k + kEdgesPerTask)});
    }
  }
  std::vector<std::int64_t> partial(pieces.size() * cells);
  ForEach(tasks, static_cast<std::uint32_t>(pieces.size()), [&](std::uint32_t k) {
    const Piece& p = pieces[k];
    const std::uint32_t* e = edges[p.zone].data();
    Score(band, *channels[p.channel], e + p.begin, e + p.end, n, partial.data() + k * cells);
  });
  std::vector<std::int64_t> scores(cells);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    ZoneShift zones[kZones];
    for (int z = 0; z < kZones; ++z) {
      if (edges[z].empty()) continue;
      std::fill(scores.begin(), scores.end(), 0);
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].channel != i || pieces[k].zone != z) continue;
        for (std::size_t q = 0; q < cells; ++q) scores[q] += partial[k * cells + q];
      }
      zones[z] = Peak(scores.data(), n, static_cast<std::int64_t>(edges[z].size()));
    }
    fits[i] = Fit(zones);
  }
}

// Red's and blue's models: the fit over +-kSearch, then up to kIterations
// residual fits on the channel realigned by the model so far, until a
// residual is zero. The two channels' refinements run side by side, each
// as it would alone.
void EstimateChannels(const Band& band, const Edges edges[kZones], const Tasks& tasks,
                      ChannelOffset* red, ChannelOffset* blue) {
  const Raw* raws[2] = {&band.channel[0], &band.channel[2]};
  ChannelOffset models[2];
  FitZones<Raw>(band, {raws[0], raws[1]}, edges, kSearch, tasks, models);
  bool refining[2] = {true, true};
  // The realigned planes, made once for every refinement (the band's size
  // each: fresh memory every time would fault its pages in again).
  std::vector<Plane> realigned;
  for (int k = 0; k < kIterations; ++k) {
    std::vector<int> which;
    for (int i = 0; i < 2; ++i) {
      if (refining[i]) which.push_back(i);
    }
    if (which.empty()) break;
    while (realigned.size() < which.size()) realigned.emplace_back(band.channel[0].size());
    std::vector<const Plane*> planes;
    for (std::size_t m = 0; m < which.size(); ++m) {
      Realign(band, *raws[which[m]], models[which[m]], tasks, &realigned[m]);
      planes.push_back(&realigned[m]);
    }
    ChannelOffset residuals[2];
    FitZones<Plane>(band, planes, edges, 1, tasks, residuals);
    for (std::size_t m = 0; m < which.size(); ++m) {
      const int i = which[m];
      if (residuals[m].Zero()) {
        refining[i] = false;
      } else {
        models[i] = Add(models[i], residuals[m]);
      }
    }
  }
  *red = models[0];
  *blue = models[1];
}

// The chroma of the paper (I and Q times 1000) over `lines` lines of
// `width` pixels, line(y) giving line y, whose Red(x), Green(x) and Blue(x)
// are its samples: the median, in whole levels, over pixels of luma at
// least kPaperLuma with a flat green around them. A median, so that a light
// coloured object in the band (a highlighter stroke) does not move it.
// Each piece of lines counts into histograms of its own, added in turn.
template <typename Line>
void MeasurePaperOn(std::uint32_t width, std::uint32_t lines, const Line& line, Shifts* shifts,
                    const Tasks& tasks) {
  constexpr int kRange = 160;  // |I| and |Q| of a byte colour stay below 160 levels
  constexpr std::size_t kBins = 2 * kRange + 1;
  const std::uint32_t from = 1, to = lines > 1 ? lines - 1 : 1;
  const std::uint32_t pieces = LinePieces(from, to);
  // Per piece: I's histogram, Q's, and the pixels counted.
  std::vector<std::int64_t> counts(std::size_t{pieces} * (2 * kBins + 1));
  ForEach(tasks, pieces, [&](std::uint32_t piece) {
    std::int64_t* hi = counts.data() + std::size_t{piece} * (2 * kBins + 1);
    std::int64_t* hq = hi + kBins;
    std::int64_t& n = hq[kBins];
    const std::uint32_t first = from + piece * kLinesPerTask;
    const std::uint32_t last = std::min(to, first + kLinesPerTask);
    for (std::uint32_t y = first; y < last; ++y) {
      const auto above = line(y - 1), at = line(y), below = line(y + 1);
      for (std::uint32_t x = 1; x + 1 < width; ++x) {
        const int r = at.Red(x), g = at.Green(x), b = at.Blue(x);
        if (299 * r + 587 * g + 114 * b < 1000 * kPaperLuma) continue;
        if (std::abs(at.Green(x + 1) - at.Green(x - 1)) +
                std::abs(below.Green(x) - above.Green(x)) >
            kPaperFlatness) {
          continue;
        }
        ++hi[kRange + RoundDiv(596 * r - 274 * g - 322 * b, 1000)];
        ++hq[kRange + RoundDiv(211 * r - 523 * g + 312 * b, 1000)];
        ++n;
      }
    }
  });
  std::vector<std::int64_t> hi(kBins), hq(kBins);
  std::int64_t n = 0;
  for (std::uint32_t piece = 0; piece < pieces; ++piece) {
    const std::int64_t* c = counts.data() + std::size_t{piece} * (2 * kBins + 1);
    for (std::size_t v = 0; v < kBins; ++v) {
      hi[v] += c[v];
      hq[v] += c[kBins + v];
    }
    n += c[2 * kBins];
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

void MeasurePaper(const Band& band, Shifts* shifts, const Tasks& tasks) {
  const std::size_t w = band.width;
  MeasurePaperOn(
      band.width, band.lines,
      [&](std::uint32_t y) {
        const std::size_t k = std::size_t{y} * w;
        return PlaneLine{band.channel[0].data() + k, band.channel[1].data() + k,
                         band.channel[2].data() + k};
      },
      shifts, tasks);
}

}  // namespace

std::uint32_t LookAheadLines(unsigned dpi, std::uint32_t height) {
  return std::min<std::uint64_t>(height, 3ull * std::max(dpi, 1u));
}

Shifts MeasurePaper(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                    std::uint32_t lines, const Tasks& tasks) {
  Shifts result;
  if (width < 3 || lines < 3) return result;
  // Straight from the bytes: the band's planes are not needed here.
  MeasurePaperOn(
      width, lines, [&](std::uint32_t y) { return ByteLine{pixels + std::size_t{y} * stride}; },
      &result, tasks);
  return result;
}

Shifts EstimateShifts(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                      std::uint32_t lines, unsigned dpi, const Tasks& tasks) {
  Shifts result;
  std::uint32_t needed = 0;
  EstimateShiftsFrom(pixels, stride, width, lines, lines, dpi, &result, &needed, tasks);
  return result;
}

bool EstimateShiftsFrom(const unsigned char* pixels, std::size_t stride, std::uint32_t width,
                        std::uint32_t have, std::uint32_t lines, unsigned dpi, Shifts* shifts,
                        std::uint32_t* needed, const Tasks& tasks) {
  Shifts result;
  *shifts = result;
  if (width < kZones * 4 * kBandMargin || lines < 4 * kBandMargin) return true;
  const std::uint32_t tries[3] = {std::min(lines, std::max(256u, dpi)),
                                  std::min<std::uint32_t>(lines, 2 * dpi), lines};
  for (std::uint32_t t = 0; t < 3; ++t) {
    const std::uint32_t used = std::max(tries[0], tries[t]);
    if (t > 0 && used <= result.lines) continue;
    // Each try reads its first `used` lines alone.
    if (used > have) {
      *needed = used;
      return false;
    }
    const Band band = LoadBand(pixels, stride, width, used, tasks);
    Edges edges[kZones];
    FindEdges(band, edges, tasks);
    unsigned zones = 0;
    for (const Edges& e : edges) zones += e.size() >= MinZoneEdges(dpi) ? 1 : 0;
    result.lines = used;
    result.zones = zones;
    if (zones < kMinZones && used < lines) continue;
    if (zones == 0) break;
    MeasurePaper(band, &result, tasks);
    // Zones below the edge count are dropped before the correlation.
    for (Edges& e : edges) {
      if (e.size() < MinZoneEdges(dpi)) e.clear();
    }
    EstimateChannels(band, edges, tasks, &result.red, &result.blue);
    break;
  }
  *shifts = result;
  return true;
}

}  // namespace fr::realign
