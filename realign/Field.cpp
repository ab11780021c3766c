// Field.cpp: the knot grid's interpolation, and the streamed estimate from
// tile correlations.
#include "realign/Field.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "realign/Estimate.h"
#include "realign/FieldKernels.h"
#include "realign/Settings.h"

namespace fr::realign {
namespace {

std::uint32_t CeilDiv(std::uint32_t n, std::uint32_t d) { return (n + d - 1) / d; }

int Component(const Knot& k, int c) {
  switch (c) {
    case 0:
      return k.redDx;
    case 1:
      return k.redDy;
    case 2:
      return k.blueDx;
    default:
      return k.blueDy;
  }
}

void SetComponent(Knot* k, int c, int v) {
  int* parts[4] = {&k->redDx, &k->redDy, &k->blueDx, &k->blueDy};
  *parts[c] = v;
}

// The two knots around position p on a grid of `count` knots `step` apart
// (centres at k * step + step / 2), and how far p is from the first, out
// of `den`; den is 1 where p lies outside the knots or on one.
struct Between {
  std::uint32_t a = 0, b = 0;
  std::int64_t num = 0, den = 1;
};

Between Locate(std::uint32_t p, std::uint32_t step, std::uint32_t count) {
  Between at;
  const std::uint32_t first = step / 2;
  if (count <= 1 || p <= first) return at;
  const std::uint32_t k = (p - first) / step;
  if (k + 1 >= count) {
    at.a = at.b = count - 1;
    return at;
  }
  at.a = k;
  at.b = k + 1;
  at.num = p - (k * step + first);
  at.den = step;
  if (at.num == 0) at.b = at.a, at.den = 1;
  return at;
}

// The vertex of the parabola through (-1, lo), (0, mid), (1, hi), in 1/32
// px, and the sharpness of the peak (mid's excess over its neighbours'
// mean, twice); 0 sharpness when the middle is no peak.
int Vertex(std::int64_t lo, std::int64_t mid, std::int64_t hi, std::int64_t* sharpness) {
  const std::int64_t den = lo - 2 * mid + hi;
  *sharpness = den < 0 ? -den : 0;
  if (den >= 0) return 0;
  const std::int64_t v = RoundDiv(16 * (lo - hi), den);
  return static_cast<int>(std::clamp<std::int64_t>(v, -kPhases / 2, kPhases / 2));
}

// The widening of a knot's window, in tile rows and tile columns: a
// vertical offset widens across the page first (it varies down the page),
// a horizontal one down the page first (it varies across).
struct Radius {
  int rows, columns;
};
constexpr Radius kWidenDy[] = {{0, 1024}, {1, 1024}, {2, 1024}, {3, 1024},
                               {4, 1024}, {4, 1024}, {4, 1024}};
constexpr Radius kWidenDx[] = {{4, 0}, {4, 1}, {4, 2}, {4, 4}, {4, 8}, {4, 16}, {4, 1024}};
constexpr int kWidestRows = 4;
constexpr int kWidenSteps = 7;
// Tiles farther than this from a window's mean (1/32 px) are left out of it.
constexpr int kOutlier = 24;
// Lines above and below a tile row that its refinement reads: the gradient
// (1), the lag (1) and the 5 x 5 patch (2) around an edge pixel, resampled
// at up to 4 px with the cubic's 2 taps beyond: 8, less what the search's
// +-3 px and half a phase leave unused.
constexpr int kRefineReach = 8;
// Tile rows measured at once, at most: one task per tile of them, so that
// the tiles spread over the workers and the thread that hands over the
// lines waits for the last tile once for all of them.
constexpr std::uint32_t kTileRowsAtOnce = 2;

// The lines the estimator's rings hold: the tile rows measured at once (one
// more at the page's end) and their margins.
std::uint32_t RingLines(std::uint32_t stepY) {
  return (kTileRowsAtOnce + 1) * stepY + 2 * kRefineReach + 2;
}
// The share of a coloured object's edge pixel in a tile's correlation,
// against neutral ink's: its gradient is divided by this.
constexpr int kColourEdgeShare = 32;

// Floor division by 32 and the phase left over.
void SplitOffset(int v, std::int32_t* whole, std::int32_t* phase) {
  *whole = v >= 0 ? v / kPhases : -((-v + kPhases - 1) / kPhases);
  *phase = v - *whole * kPhases;
}

// The integer square root, rounded down.
std::int64_t Isqrt(std::int64_t v) {
  if (v <= 0) return 0;
  std::int64_t r = 0, bit = std::int64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return r;
}

}  // namespace

// An edge pixel of a tile row: where, green's gradient, and its tile.
struct FieldEstimator::EdgePixel {
  std::int32_t x, y, gx, gy;
  std::uint32_t tile;
};

ShiftField::ShiftField(std::uint32_t width, std::uint32_t height, std::uint32_t stepX,
                       std::uint32_t stepY, int reach)
    : width_(width),
      height_(height),
      stepX_(std::max(1u, stepX)),
      stepY_(std::max(1u, stepY)),
      columns_(std::max(1u, CeilDiv(width, std::max(1u, stepX)))),
      rows_(std::max(1u, CeilDiv(height, std::max(1u, stepY)))),
      reach_(reach) {}

ShiftField ShiftField::FromShifts(const Shifts& shifts, std::uint32_t width, std::uint32_t height) {
  ShiftField field(width, height, 1, std::max(1u, height), 0);
  std::vector<Knot> row(field.columns_);
  int reach = 0;
  for (std::uint32_t x = 0; x < field.columns_; ++x) {
    Knot& k = row[x];
    k.redDx = DxAt(shifts.red, x, width);
    k.redDy = shifts.red.dy;
    k.blueDx = DxAt(shifts.blue, x, width);
    k.blueDy = shifts.blue.dy;
    for (int c = 0; c < 4; ++c) reach = std::max(reach, std::abs(Component(k, c)));
  }
  field.reach_ = reach;
  field.AddRow(row);
  return field;
}

bool ShiftField::Zero() const {
  for (const Knot& k : knots_) {
    if (k.redDx != 0 || k.redDy != 0 || k.blueDx != 0 || k.blueDy != 0) return false;
  }
  return true;
}

bool ShiftField::Holds(std::uint32_t y) const {
  return RowsKnown() >= rows_ || RowsKnown() > Locate(y, stepY_, rows_).b;
}

void ShiftField::AddRow(const std::vector<Knot>& row) {
  knots_.insert(knots_.end(), row.begin(), row.end());
}

void ShiftField::PrepareLine(std::uint32_t y, LineKnots* line) const {
  const Between at = Locate(y, stepY_, rows_);
  line->den = at.den;
  line->values.resize(std::size_t{columns_} * 4);
  for (std::uint32_t j = 0; j < columns_; ++j) {
    const Knot &a = At(at.a, j), &b = At(at.b, j);
    for (int c = 0; c < 4; ++c) {
      line->values[4 * j + c] =
          Component(a, c) * (at.den - at.num) + std::int64_t{Component(b, c)} * at.num;
    }
  }
}

int ShiftField::At(const LineKnots& line, std::uint32_t x, int c) const {
  const Between at = Locate(x, stepX_, columns_);
  const std::int64_t v =
      line.values[4 * at.a + c] * (at.den - at.num) + line.values[4 * at.b + c] * at.num;
  return static_cast<int>(RoundDiv(v, line.den * at.den));
}

Knot ShiftField::OffsetsAt(std::uint32_t x, std::uint32_t y) const {
  LineKnots line;
  PrepareLine(y, &line);
  Knot k;
  for (int c = 0; c < 4; ++c) SetComponent(&k, c, At(line, x, c));
  return k;
}

std::uint32_t FieldStepY(unsigned dpi) { return std::max(16u, dpi / 10); }
std::uint32_t FieldStepX(unsigned dpi) { return std::max(32u, dpi / 4); }

FieldEstimator::FieldEstimator(unsigned dpi, std::uint32_t width, std::uint32_t height)
    : dpi_(dpi),
      width_(width),
      height_(height),
      stepX_(FieldStepX(dpi)),
      stepY_(FieldStepY(dpi)),
      columns_(std::max(1u, CeilDiv(width, stepX_))),
      rows_(std::max(1u, CeilDiv(height, stepY_))),
      ringLines_(RingLines(stepY_)),
      lookLines_(LookAheadLines(dpi, height)),
      field_(width, height, stepX_, stepY_, kMaxOffset) {
  for (auto& plane : ring_) plane.assign(std::size_t{ringLines_} * width, 0);
  raw_.assign(std::size_t{ringLines_} * width * 3, 0);
}

std::uint64_t FieldEstimator::RingBytes(unsigned dpi, std::uint32_t width) {
  // Three planes of 2 bytes a sample, and the lines' bytes.
  return std::uint64_t{RingLines(FieldStepY(dpi))} * width * 9;
}

std::uint32_t FieldEstimator::Ahead() const {
  // The knot rows follow the tile rows, which count once the rows after
  // them start; started on their own, the knot rows are made beside the
  // next tile rows and count once the rows after those start.
  return std::max((kWidestRows + 3 * kTileRowsAtOnce + 3) * stepY_ + kRefineReach, lookLines_);
}

// Runs body(0) to body(count - 1) on the tasks when there are some, else
// one after another.
void FieldEstimator::forEach(std::uint32_t count,
                             const std::function<void(std::uint32_t)>& body) const {
  if (tasks_ && count > 1) {
    tasks_(count, body);
    return;
  }
  for (std::uint32_t k = 0; k < count; ++k) body(k);
}

// The line is only copied here, as it came; its channels are split into
// the planes that the tiles read when its tile row is measured, on the
// task runner, so that the thread that hands over the lines does little
// more than copy them.
void FieldEstimator::AddLine(const unsigned char* line) {
  const std::size_t bytes = std::size_t{width_} * 3;
  if (!modelMade_ && linesCome_ < lookLines_) {
    if (band_.empty()) band_.reserve(std::size_t{lookLines_} * bytes);
    band_.insert(band_.end(), line, line + bytes);
  }
  std::memcpy(raw_.data() + std::size_t{linesCome_ % ringLines_} * bytes, line, bytes);
  ++linesCome_;
  // The tile rows whose lines (and kRefineReach below) have all come, a
  // few at once; every one at the page's end. Rows started on their own
  // run while the next lines come, until the next rows start.
  const bool end = linesCome_ >= height_;
  const std::uint32_t ready = rowsMeasuredAt(linesCome_);
  const std::uint32_t started = tileRowsMeasured_ + (batch_ != nullptr ? batch_->rows : 0);
  if (ready >= started + kTileRowsAtOnce || (ready > started && end)) {
    finishTileRows();
    if (!modelSet_) setModel();
    splitLines();
    measureTileRows(ready - tileRowsMeasured_);
  }
  if (end) finishTileRows();
  if (!modelSet_) setModel();
  // Started on their own, the tile rows carry the knot rows ready when
  // they start; the rest come here at the page's end.
  if (!start_ || end) finishKnotRows(end);
}

// The lines come since the last tile rows into the planes, a few lines a
// task. Tile rows are measured at most kTileRowsAtOnce of them (one more
// at the page's end) after the ones before, fewer lines than the ring
// holds with the margins above them, so the bytes of every line not yet
// split are still in raw_; and the planes then hold every line the tile
// rows read, as they were when each row was measured on its own.
void FieldEstimator::splitLines() {
  constexpr std::uint32_t kLinesPerTask = 4;
  const std::uint32_t first = linesSplit_, count = linesCome_ - linesSplit_;
  linesSplit_ = linesCome_;
  const FieldKernels& kernels = ActiveFieldKernels();
  forEach((count + kLinesPerTask - 1) / kLinesPerTask, [&](std::uint32_t piece) {
    const std::uint32_t from = first + piece * kLinesPerTask;
    const std::uint32_t to = std::min(first + count, from + kLinesPerTask);
    for (std::uint32_t y = from; y < to; ++y) {
      const std::size_t base = std::size_t{y % ringLines_} * width_;
      const unsigned char* line = raw_.data() + base * 3;
      kernels.splitPlanes(line, width_, ring_[0].data() + base, ring_[1].data() + base,
                          ring_[2].data() + base);
    }
  });
}

// Tile rows that can be measured once `lines` lines have come.
std::uint32_t FieldEstimator::rowsMeasuredAt(std::uint32_t lines) const {
  if (lines >= height_) return rows_;
  return std::min<std::uint32_t>(rows_, lines >= static_cast<std::uint32_t>(kRefineReach)
                                            ? (lines - kRefineReach) / stepY_
                                            : 0);
}

// The page model from the band, as the single-shift estimate makes it, and
// how far the tiles over the same band read from it: the tiles' own bias
// (JPEG's smeared chroma, the parabola's pull toward whole pixels), taken
// off every tile before it is compared with the model.
//
// The model is made as soon as the lines come have decided it (most pages'
// first max(256, dpi) lines; EstimateShiftsFrom), and the bias once the
// tile rows it reads are measured: the tile rows over the model's band, of
// those measured by the time the whole look-ahead band has come. So the
// knot rows can follow the tiles long before the band is in, and are the
// same as if the model had waited for it.
void FieldEstimator::setModel() {
  if (!modelMade_) {
    if (linesCome_ < modelNeeded_) return;
    const std::uint32_t have = std::min(linesCome_, lookLines_);
    if (!EstimateShiftsFrom(band_.data(), std::size_t{width_} * 3, width_, have, lookLines_, dpi_,
                            &model_, &modelNeeded_, tasks_)) {
      return;
    }
    modelMade_ = true;
    std::vector<unsigned char>().swap(band_);
    std::vector<int> columns(std::size_t{columns_} * 4);
    for (std::uint32_t j = 0; j < columns_; ++j) {
      for (int c = 0; c < 4; ++c)
        columns[std::size_t{j} * 4 + static_cast<unsigned>(c)] = modelAtColumn(c, j);
    }
    modelColumns_ = std::move(columns);
  }
  std::uint32_t bandRows = 0;
  if (model_.zones != 0) {
    bandRows = rowsMeasuredAt(lookLines_);
    if (model_.lines < height_) {
      bandRows = std::min<std::uint32_t>(
          bandRows, model_.lines > kBandMargin ? (model_.lines - kBandMargin) / stepY_ : 0);
    }
    if (tileRowsMeasured_ < bandRows) return;
  }
  modelSet_ = true;
  if (model_.zones == 0) return;
  for (int c = 0; c < 4; ++c) {
    std::int64_t sw = 0, swv = 0;
    for (std::uint32_t r = 0; r < bandRows; ++r) {
      for (std::uint32_t j = 0; j < columns_; ++j) {
        const Tile& t = tiles_[std::size_t{r} * columns_ + j];
        if (t.weight[c] == 0) continue;
        sw += t.weight[c];
        swv += t.weight[c] * (t.value[c] - modelAt(c, j));
      }
    }
    bias_[c] = sw > 0 ? static_cast<int>(RoundDiv(swv, sw)) : 0;
  }
}

int FieldEstimator::modelAt(int c, std::uint32_t j) const {
  if (!modelColumns_.empty()) return modelColumns_[std::size_t{j} * 4 + static_cast<unsigned>(c)];
  return modelAtColumn(c, j);
}

int FieldEstimator::modelAtColumn(int c, std::uint32_t j) const {
  const std::uint32_t x = std::min(width_ - 1, j * stepX_ + stepX_ / 2);
  switch (c) {
    case 0:
      return DxAt(model_.red, x, width_);
    case 1:
      return model_.red.dy;
    case 2:
      return DxAt(model_.blue, x, width_);
    default:
      return model_.blue.dy;
  }
}

// Measures the next `count` tile rows: every tile on its own (they share
// no state but the lines, which stay as they are meanwhile), on the task
// runner when there is one. Started on their own (UseStartTasks), they run
// while the next lines come, which go to raw_ alone until the rows are
// finished (finishTileRows); linesIn_ stays the lines come when they
// started, as the tiles read it.
void FieldEstimator::measureTileRows(std::uint32_t count) {
  linesIn_ = linesCome_;
  auto batch = std::make_unique<Batch>();
  batch->first = tileRowsMeasured_;
  batch->rows = count;
  batch->tiles.resize(std::size_t{count} * columns_);
  batch->any.assign(std::size_t{count} * columns_, 0);
  Batch* b = batch.get();
  const std::function<void(std::uint32_t)> tile = [this, b](std::uint32_t k) {
    b->any[k] = measureTile(b->first + k / columns_, k % columns_, &b->tiles[k]) ? 1 : 0;
  };
  if (start_) {
    // The knot rows whose tiles are all measured run beside them (they
    // read the tiles measured before, which stay as they are meanwhile).
    b->knotFrom = field_.RowsKnown();
    b->knots.resize(std::size_t{readyKnotRows(false) - b->knotFrom} * columns_);
    const std::uint32_t knots = static_cast<std::uint32_t>(b->knots.size());
    batch->wait = start_(knots + count * columns_, [this, b, knots, tile](std::uint32_t k) {
      if (k < knots) {
        b->knots[k] = knotAt(b->knotFrom + k / columns_, k % columns_);
      } else {
        tile(k - knots);
      }
    });
    batch_ = std::move(batch);
    return;
  }
  forEach(count * columns_, tile);
  batch_ = std::move(batch);
  finishTileRows();
}

// Waits for the tile rows started and counts them measured.
void FieldEstimator::finishTileRows() {
  if (batch_ == nullptr) return;
  const std::unique_ptr<Batch> batch = std::move(batch_);
  if (batch->wait) batch->wait();
  tiles_.insert(tiles_.end(), batch->tiles.begin(), batch->tiles.end());
  for (const unsigned char a : batch->any) evidence_ += a;
  tileRowsMeasured_ += batch->rows;
  addKnotRows(batch->knots);
}

// Knot rows, columns_ knots each, after those known.
void FieldEstimator::addKnotRows(const std::vector<Knot>& knots) {
  std::vector<Knot> row(columns_);
  for (std::size_t k = 0; k < knots.size(); k += columns_) {
    std::copy_n(knots.begin() + static_cast<std::ptrdiff_t>(k), columns_, row.begin());
    field_.AddRow(row);
  }
}

// The knot rows that the tiles measured make final: all of them with
// `all` (the page has come), else those whose tile rows within
// kWidestRows below are measured; none before the page model.
std::uint32_t FieldEstimator::readyKnotRows(bool all) const {
  std::uint32_t to = field_.RowsKnown();
  if (!modelSet_) return to;
  while (to < rows_ &&
         (all || tileRowsMeasured_ >= std::min<std::uint32_t>(rows_, to + kWidestRows + 1))) {
    ++to;
  }
  return to;
}

FieldEstimator::~FieldEstimator() {
  // Tiles still running read this estimator: they end before it goes.
  if (batch_ != nullptr && batch_->wait) {
    try {
      batch_->wait();
    } catch (...) {
      // What a tile threw no longer matters: the estimate is given up.
    }
  }
}

// Correlates the green gradients of tile (r, j) at its edge pixels with
// those of red and blue at every offset within +-kSearch; true when that
// gave evidence. The edge pixels are found first; then red's and blue's
// gradients over their lines are made once, as pairs, and every edge
// pixel adds its 7 x 7 offsets from them (FieldKernels.h), in 32-bit sums
// flushed into the scores before they could overflow.
bool FieldEstimator::measureTile(std::uint32_t r, std::uint32_t j, Tile* out) const {
  constexpr int n = kSearch, side = 2 * n + 1;
  std::int64_t scores[2 * side * side] = {};
  std::uint32_t edges = 0;
  std::vector<EdgePixel> found;
  const std::int64_t w = width_;
  const auto row = [&](int c, std::int64_t y) {
    return ring_[c].data() + static_cast<std::size_t>(y % ringLines_) * width_;
  };
  const std::uint32_t top = std::max<std::uint32_t>(r * stepY_, kBandMargin);
  const std::uint32_t bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      std::uint64_t{r + 1} * stepY_, height_ > kBandMargin ? height_ - kBandMargin : 0));
  // The tile's columns, inside the band margin.
  const std::int64_t from = std::max<std::int64_t>(kBandMargin, std::int64_t{j} * stepX_);
  const std::int64_t to = std::min<std::int64_t>(w - kBandMargin, std::int64_t{j + 1} * stepX_);
  // Green's gradient magnitude |gx| + |gy| over the columns from - 1 to
  // to of three lines in turn (line y in mags[y % 3]), each made once.
  const std::size_t magColumns = to > from ? static_cast<std::size_t>(to - from + 2) : 0;
  std::vector<std::int16_t> mags(3 * magColumns);
  std::vector<std::int32_t> candidates(magColumns);
  const auto magnitudes = [&](std::int64_t y) {
    std::int16_t* m = mags.data() + static_cast<std::size_t>(y % 3) * magColumns;
    const std::int16_t* left = row(1, y) + (from - 2);
    const std::int16_t* right = row(1, y) + from;
    const std::int16_t *gUp = row(1, y - 1) + (from - 1), *gDown = row(1, y + 1) + (from - 1);
    for (std::size_t i = 0; i < magColumns; ++i) {
      const std::int16_t gx = static_cast<std::int16_t>(right[i] - left[i]);
      const std::int16_t gy = static_cast<std::int16_t>(gDown[i] - gUp[i]);
      m[i] = static_cast<std::int16_t>((gx < 0 ? -gx : gx) + (gy < 0 ? -gy : gy));
    }
  };
  // The magnitude at column x of line y, of the three lines made.
  const auto magnitude = [&](std::int64_t x, std::int64_t y) {
    return mags[static_cast<std::size_t>(y % 3) * magColumns +
                static_cast<std::size_t>(x - from + 1)];
  };
  // The darkest of each channel over the search's reach above and below
  // the line, for the columns from least[c][0] = column minLeft on; made
  // for a line once an edge pixel there needs it. The tile's lines and
  // their margins are cut into blocks of one window's height: a window is
  // the end of one block (suffix, made down from each block's end at the
  // first edge pixel) and the start of the next (prefix, carried down the
  // lines as the edge pixels come, in order).
  const std::int64_t minLeft = std::max<std::int64_t>(0, from - kSearch - 1);
  const std::int64_t minRight = std::min<std::int64_t>(w - 1, to - 1 + kSearch + 1);
  const std::size_t minColumns =
      minRight >= minLeft ? static_cast<std::size_t>(minRight - minLeft + 1) : 0;
  constexpr std::int64_t reach = kSearch + 1, window = 2 * reach + 1;
  const std::int64_t firstSpan = std::int64_t{top} - reach;  // the line of block index 0
  const std::int64_t spanLines = bottom > top ? std::int64_t{bottom} - top + 2 * reach : 0;
  const auto samples = [&](int c, std::int64_t i) {
    return row(c, std::clamp<std::int64_t>(firstSpan + i, 0, height_ - 1)) + minLeft;
  };
  std::vector<std::int16_t> least(3 * minColumns), suffix, prefix(3 * minColumns);
  std::int64_t leastLine = -1, suffixFrom = -1, prefixTo = -1;
  const auto prepareLeast = [&](std::int64_t y) {
    if (leastLine == y) return;
    leastLine = y;
    const std::int64_t s = y - reach - firstSpan;  // the window's first line
    const std::size_t plane = 3 * minColumns;
    if (suffixFrom < 0) {
      suffixFrom = s - s % window;
      suffix.resize(static_cast<std::size_t>(spanLines - suffixFrom) * plane);
      for (std::int64_t i = spanLines - 1; i >= suffixFrom; --i) {
        const bool last = i % window == window - 1 || i == spanLines - 1;
        for (int c = 0; c < 3; ++c) {
          std::int16_t* m =
              suffix.data() + static_cast<std::size_t>(i - suffixFrom) * plane + c * minColumns;
          const std::int16_t* p = samples(c, i);
          if (last) {
            std::copy_n(p, minColumns, m);
          } else {
            const std::int16_t* below = m + plane;
            for (std::size_t k = 0; k < minColumns; ++k) m[k] = std::min(below[k], p[k]);
          }
        }
      }
    }
    const std::int64_t t = s + window - 1;  // the window's last line
    for (std::int64_t i = std::max(prefixTo + 1, t - t % window); i <= t; ++i) {
      for (int c = 0; c < 3; ++c) {
        std::int16_t* m = prefix.data() + c * minColumns;
        const std::int16_t* p = samples(c, i);
        if (i % window == 0) {
          std::copy_n(p, minColumns, m);
        } else {
          for (std::size_t k = 0; k < minColumns; ++k) m[k] = std::min(m[k], p[k]);
        }
      }
    }
    prefixTo = t;
    const std::int16_t* end = suffix.data() + static_cast<std::size_t>(s - suffixFrom) * plane;
    for (std::size_t k = 0; k < plane; ++k) least[k] = std::min(end[k], prefix[k]);
  };
  // Whether the darkest red, green and blue within the search's reach of
  // (x, y) differ by at most kEdgeInkSpread: dark ink that is neutral.
  const auto neutral = [&](std::int64_t x, std::int64_t y) {
    prepareLeast(y);
    int darkest[3] = {255, 255, 255};
    const std::int64_t left = std::max<std::int64_t>(0, x - kSearch - 1);
    const std::int64_t right = std::min<std::int64_t>(w - 1, x + kSearch + 1);
    for (int c = 0; c < 3; ++c) {
      const std::int16_t* m = least.data() + c * minColumns - minLeft;
      for (std::int64_t xx = left; xx <= right; ++xx) darkest[c] = std::min<int>(darkest[c], m[xx]);
    }
    return std::max({darkest[0], darkest[1], darkest[2]}) -
               std::min({darkest[0], darkest[1], darkest[2]}) <=
           kEdgeInkSpread;
  };
  if (magColumns > 0 && top < bottom) {
    magnitudes(std::int64_t{top} - 1);
    magnitudes(top);
  }
  for (std::uint32_t y = top; y < bottom && magColumns > 0; ++y) {
    magnitudes(std::int64_t{y} + 1);
    const std::int16_t* g = row(1, y);
    const std::int16_t *gUp = row(1, y - 1), *gDown = row(1, y + 1);
    // The columns at the threshold or above, gathered without a branch
    // (most are below it); then each of them in turn.
    const std::int16_t* here = mags.data() + (y % 3) * magColumns + 1;
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < magColumns; ++i) {
      candidates[count] = static_cast<std::int32_t>(i);
      count += here[i] >= kEdgeThreshold ? 1 : 0;
    }
    for (std::size_t q = 0; q < count; ++q) {
      const std::int64_t x = from + candidates[q];
      const int m = here[candidates[q]];
      int gx = g[x + 1] - g[x - 1], gy = gDown[x] - gUp[x];
      // One pixel per edge crossing, where the magnitude peaks across the
      // edge: an edge whose profile a tile's border cuts would pull the
      // tile's peak toward the side it keeps.
      if (std::abs(gy) >= std::abs(gx)) {
        if (m < magnitude(x, y - 1) || m <= magnitude(x, y + 1)) continue;
      } else if (m < magnitude(x - 1, y) || m <= magnitude(x + 1, y)) {
        continue;
      }
      // Evidence from neutral ink above all: a coloured object's edge (a
      // thin coloured line, a photo's colour edge) does not step in all
      // three channels alike and pulls the peak, so it counts 1/32.
      if (!neutral(x, y)) {
        gx /= kColourEdgeShare;
        gy /= kColourEdgeShare;
      }
      ++edges;
      found.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), gx, gy, j});
    }
  }
  if (!found.empty()) {
    // Red's and blue's gradient pairs over the columns from - n to
    // to + n (the lags' pad included) of the lines the edge pixels' offsets
    // reach.
    const FieldKernels& kernels = ActiveFieldKernels();
    const std::int64_t firstLine = found.front().y - n, lastLine = found.back().y + n;
    const std::size_t lines = static_cast<std::size_t>(lastLine - firstLine + 1);
    const std::uint32_t pairsPerLine = static_cast<std::uint32_t>(to - from + 2 * n + 1);
    const std::size_t stride = std::size_t{pairsPerLine} * 2;
    std::vector<std::int16_t> pairs(2 * lines * stride);
    for (int k = 0; k < 2; ++k) {
      const int c = k == 0 ? 0 : 2;
      for (std::size_t i = 0; i < lines; ++i) {
        const std::int64_t y = firstLine + static_cast<std::int64_t>(i);
        const std::int64_t x0 = from - n;
        kernels.gradientPairs(row(c, y - 1) + x0, row(c, y) + x0, row(c, y + 1) + x0, pairsPerLine,
                              pairs.data() + (k * lines + i) * stride);
      }
    }
    // |gx|, |gy| and every gradient are at most 255, so an edge pixel adds
    // at most 2 * 255 * 255 to a sum: 8192 of them stay within int32.
    constexpr std::uint32_t kFlushEdges = 8192;
    std::int32_t sums[2][side * kFieldLagsPerRow] = {};
    const auto flush = [&] {
      for (int k = 0; k < 2; ++k) {
        for (int dy = 0; dy < side; ++dy) {
          for (int dx = 0; dx < side; ++dx) {
            scores[k * side * side + dy * side + dx] += sums[k][dy * kFieldLagsPerRow + dx];
          }
        }
        std::fill(sums[k], sums[k] + side * kFieldLagsPerRow, 0);
      }
    };
    std::uint32_t pending = 0;
    for (const EdgePixel& e : found) {
      for (int k = 0; k < 2; ++k) {
        const std::int16_t* rows[side];
        const std::int16_t* base =
            pairs.data() + (k * lines + static_cast<std::size_t>(e.y - n - firstLine)) * stride +
            static_cast<std::size_t>(e.x - from) * 2;
        for (int dy = 0; dy < side; ++dy) rows[dy] = base + dy * stride;
        kernels.correlatePairs(rows, side, e.gx, e.gy, sums[k]);
      }
      if (++pending == kFlushEdges) {
        flush();
        pending = 0;
      }
    }
    flush();
  }
  Tile tile;
  bool any = false;
  for (int k = 0; k < 2; ++k) {
    const std::int64_t* s = scores + k * side * side;
    int best = 0;
    for (int q = 1; q < side * side; ++q) {
      if (s[q] > s[best]) best = q;
    }
    if (edges < kMinTileEdges || s[best] <= 0) continue;
    const int bx = best % side, by = best / side;
    std::int64_t sharp = 0;
    if (bx > 0 && bx < side - 1) {
      tile.value[2 * k] = (bx - n) * kPhases + Vertex(s[best - 1], s[best], s[best + 1], &sharp);
      tile.weight[2 * k] = std::min<std::int64_t>(sharp >> 10, kMaxTileWeight);
    }
    if (by > 0 && by < side - 1) {
      tile.value[2 * k + 1] =
          (by - n) * kPhases + Vertex(s[best - side], s[best], s[best + side], &sharp);
      tile.weight[2 * k + 1] = std::min<std::int64_t>(sharp >> 10, kMaxTileWeight);
    }
    any = any || tile.weight[2 * k] > 0 || tile.weight[2 * k + 1] > 0;
  }
  refineTile(found, &tile);
  *out = tile;
  return any;
}

// The parabola through whole-pixel lags is pulled toward whole pixels where
// the correlation peak is narrow (thin lines, sharp small type). The tile's
// red and blue are resampled at its own estimate with the filter's cubic
// and correlated again at lags within +-1 px: the residual peak lies near
// 0, where the parabola is unbiased, and is added to the estimate; its
// sharpness becomes the weight. A component whose residual peak is not at
// lag 0 keeps its first estimate at a quarter of its weight.
void FieldEstimator::refineTile(const std::vector<EdgePixel>& found, Tile* tileOut) const {
  Tile& tile = *tileOut;
  std::int64_t scores[2 * 9] = {};
  const TapRow* taps = Taps();
  const std::int64_t last = static_cast<std::int64_t>(std::min(height_, linesIn_)) - 1;
  const auto row = [&](int c, std::int64_t y) {
    y = std::clamp<std::int64_t>(y, 0, last);
    return ring_[c].data() + static_cast<std::size_t>(y % ringLines_) * width_;
  };
  const std::int64_t wLast = static_cast<std::int64_t>(width_) - 1;
  const FieldKernels& kernels = ActiveFieldKernels();
  for (int k = 0; k < 2 && !found.empty(); ++k) {
    if (tile.weight[2 * k] == 0 && tile.weight[2 * k + 1] == 0) continue;
    const int c = k == 0 ? 0 : 2;
    std::int32_t wx = 0, px = 0, wy = 0, py = 0;
    SplitOffset(tile.weight[2 * k] > 0 ? tile.value[2 * k] : 0, &wx, &px);
    SplitOffset(tile.weight[2 * k + 1] > 0 ? tile.value[2 * k + 1] : 0, &wy, &py);
    const int* tx = taps[px];
    const int* ty = taps[py];
    std::int64_t* s = scores + k * 9;
    // The lines the edge pixels' patches read (found runs down the tile),
    // clamped to the page and the lines come.
    const std::int64_t firstRow = std::int64_t{found.front().y} - 3 + wy;
    std::vector<const std::int16_t*> rowsOf(
        static_cast<std::size_t>(std::int64_t{found.back().y} + 4 + wy - firstRow + 1));
    for (std::size_t i = 0; i < rowsOf.size(); ++i) {
      rowsOf[i] = row(c, firstRow + static_cast<std::int64_t>(i));
    }
    for (const EdgePixel& e : found) {
      // The channel resampled at the tile's offsets over the 5 x 5 patch
      // around the edge pixel, in 1/16 level (its corners, which no lag
      // reads, left out): down the columns first, then along the lines,
      // the same sums as the 4 x 4 taps at once.
      const std::int16_t* const* rows = rowsOf.data() + (std::int64_t{e.y} - 3 + wy - firstRow);
      const std::int64_t first = std::int64_t{e.x} - 3 + wx;
      std::int32_t down[5][8];
      if (first >= 0 && first + 7 <= wLast) {
        const std::int16_t* columns[8];
        for (int q = 0; q < 8; ++q) columns[q] = rows[q] + first;
        kernels.resampleColumns(columns, ty, &down[0][0]);
      } else {
        std::int64_t cols[8];
        for (int i = 0; i < 8; ++i) cols[i] = std::clamp<std::int64_t>(first + i, 0, wLast);
        for (int b = 0; b < 5; ++b) {
          for (int i = 0; i < 8; ++i) {
            std::int32_t v = 0;
            for (int jj = 0; jj < 4; ++jj) v += ty[jj] * rows[b + jj][cols[i]];
            down[b][i] = v;
          }
        }
      }
      std::int64_t patch[5][5];
      for (int b = 0; b < 5; ++b) {
        for (int a = 0; a < 5; ++a) {
          if ((b == 0 || b == 4) && (a == 0 || a == 4)) continue;
          std::int32_t sum = 0;
          for (int i = 0; i < 4; ++i) sum += tx[i] * down[b][a + i];
          patch[b][a] = RoundDiv(sum, 1024);
        }
      }
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int b = dy + 2, a = dx + 2;
          s[(dy + 1) * 3 + dx + 1] += std::int64_t{e.gx} * (patch[b][a + 1] - patch[b][a - 1]) +
                                      std::int64_t{e.gy} * (patch[b + 1][a] - patch[b - 1][a]);
        }
      }
    }
  }
  for (int k = 0; k < 2; ++k) {
    const std::int64_t* s = scores + k * 9;
    int best = 0;
    for (int q = 1; q < 9; ++q) {
      if (s[q] > s[best]) best = q;
    }
    for (int axis = 0; axis < 2; ++axis) {
      const int comp = 2 * k + axis;
      if (tile.weight[comp] == 0) continue;
      const bool centred = s[best] > 0 && (axis == 0 ? best % 3 == 1 : best / 3 == 1);
      if (!centred) {
        tile.weight[comp] = std::max<std::int64_t>(1, tile.weight[comp] / 4);
        continue;
      }
      const int step = axis == 0 ? 1 : 3;
      std::int64_t sharp = 0;
      const int res = Vertex(s[best - step], s[best], s[best + step], &sharp);
      tile.value[comp] = std::clamp(tile.value[comp] + res, -kSearch * kPhases - kPhases / 2,
                                    kSearch * kPhases + kPhases / 2);
      tile.weight[comp] = std::clamp<std::int64_t>(sharp >> 14, 1, kMaxTileWeight);
    }
  }
}

// The knot rows whose tiles are all measured, every knot on its own (each
// reads the tiles and the model alone), on the task runner.
void FieldEstimator::finishKnotRows(bool all) {
  const std::uint32_t from = field_.RowsKnown(), to = readyKnotRows(all);
  if (to == from) return;
  std::vector<Knot> knots(std::size_t{to - from} * columns_);
  forEach(static_cast<std::uint32_t>(knots.size()),
          [&](std::uint32_t i) { knots[i] = knotAt(from + i / columns_, i % columns_); });
  addKnotRows(knots);
}

// The page model at knot (k, j) plus the local deviation the tiles around
// it support. For each component, over the narrowest window with evidence
// enough: each tile's difference from the model (its bias taken off), the
// weighted mean of those, outliers left out, shrunk toward zero by twice
// its standard error (the tiles' weighted scatter over their count) and
// at least kMinDeviation; 0 where even the widest window is too thin.
Knot FieldEstimator::knotAt(std::uint32_t k, std::uint32_t j) const {
  Knot knot;
  const std::int64_t rowsMeasured = tileRowsMeasured_;
  for (int c = 0; c < 4; ++c) {
    const Radius* widen = (c % 2 == 1) ? kWidenDy : kWidenDx;
    for (int step = 0; step < kWidenSteps; ++step) {
      const Radius rad = widen[step];
      // mode 0: the plain mean; 1: the mean of the tiles near `mean`; 2:
      // their scatter around `mean` (returned) and count.
      const auto pass = [&](int mode, std::int64_t mean, std::int64_t* sw, std::int64_t* n) {
        std::int64_t sum = 0;
        *sw = 0;
        *n = 0;
        for (std::int64_t dk = -rad.rows; dk <= rad.rows; ++dk) {
          const std::int64_t tr = static_cast<std::int64_t>(k) + dk;
          if (tr < 0 || tr >= rowsMeasured) continue;
          // The window's columns on the page only.
          const std::int64_t djFrom = std::max<std::int64_t>(-rad.columns, -std::int64_t{j});
          const std::int64_t djTo =
              std::min<std::int64_t>(rad.columns, std::int64_t{columns_} - 1 - j);
          for (std::int64_t dj = djFrom; dj <= djTo; ++dj) {
            const std::int64_t tc = static_cast<std::int64_t>(j) + dj;
            const Tile& t = tiles_[static_cast<std::size_t>(tr * columns_ + tc)];
            if (t.weight[c] == 0) continue;
            const std::int64_t v =
                t.value[c] - modelAt(c, static_cast<std::uint32_t>(tc)) - bias_[c];
            if (mode > 0 && std::abs(v - mean) > kOutlier) continue;
            const std::int64_t kern =
                (rad.rows + 1 - std::abs(dk)) * (rad.columns + 1 - std::abs(dj));
            const std::int64_t w = t.weight[c] * kern;
            *sw += w;
            ++*n;
            sum += mode == 2 ? (w >> 8) * (v - mean) * (v - mean) : w * v;
          }
        }
        if (mode == 2) return *sw >= 256 ? RoundDiv(sum, *sw >> 8) : 0;
        return *sw > 0 ? RoundDiv(sum, *sw) : 0;
      };
      std::int64_t sw = 0, n = 0;
      const std::int64_t mean = pass(0, 0, &sw, &n);
      const std::int64_t centre = std::int64_t{rad.rows + 1} * (rad.columns + 1);
      if (sw < kMinKnotWeight * centre) continue;
      const std::int64_t local = pass(1, mean, &sw, &n);
      if (sw < kMinKnotWeight * centre) continue;
      const std::int64_t scatter = pass(2, local, &sw, &n);
      const std::int64_t margin =
          std::max<std::int64_t>(kMinDeviation, Isqrt(4 * scatter / std::max<std::int64_t>(1, n)));
      const std::int64_t deviation =
          local > margin ? local - margin : (local < -margin ? local + margin : 0);
      std::int64_t v = modelAt(c, j) + deviation;
      // Offsets within the estimate's noise on a straight page count as none.
      if (model_.zones == 0 && std::abs(v) <= kFieldDeadZone) v = 0;
      SetComponent(&knot, c,
                   static_cast<int>(std::clamp<std::int64_t>(v, -kMaxOffset, kMaxOffset)));
      break;
    }
  }
  return knot;
}

FieldSummary Summarize(const ShiftField& field, unsigned tiles) {
  FieldSummary s;
  s.tiles = tiles;
  const std::uint32_t w = field.Width(), h = field.Height();
  if (w == 0 || h == 0 || field.RowsKnown() == 0) return s;
  const std::uint32_t xs[3] = {0, w / 2, w - 1};
  // The top and bottom are the first and last knot rows that hold an
  // offset at the left, centre or right (a blank margin holds none), so that
  // they tell what the scanner did there; the middle is the page's.
  const auto holds = [&](std::uint32_t row) {
    for (const std::uint32_t x : xs) {
      const Knot k = field.OffsetsAt(x, field.KnotLine(row));
      if (k.redDx != 0 || k.redDy != 0 || k.blueDx != 0 || k.blueDy != 0) return true;
    }
    return false;
  };
  const std::uint32_t rows = field.KnotRows();
  std::uint32_t first = 0, last = rows - 1;
  while (first < last && !holds(first)) ++first;
  while (last > first && !holds(last)) --last;
  const bool any = holds(first);
  const std::uint32_t top = any ? field.KnotLine(first) : 0;
  const std::uint32_t bottom = any ? field.KnotLine(last) : h - 1;
  const std::uint32_t ys[3] = {top, h / 2, bottom};
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) s.at[a][b] = field.OffsetsAt(xs[b], ys[a]);
  }
  return s;
}

Shifts CentreShifts(const FieldSummary& summary) {
  Shifts s;
  const Knot &c = summary.at[1][1], &l = summary.at[1][0], &r = summary.at[1][2];
  s.red.dx = c.redDx;
  s.red.dy = c.redDy;
  s.red.dxEdge = static_cast<int>(RoundDiv(r.redDx - l.redDx, 2));
  s.blue.dx = c.blueDx;
  s.blue.dy = c.blueDy;
  s.blue.dxEdge = static_cast<int>(RoundDiv(r.blueDx - l.blueDx, 2));
  s.zones = summary.tiles;
  return s;
}

}  // namespace fr::realign
