// Field.h: a smooth field of channel offsets over a page, and its estimate
// from evidence everywhere on the page, streamed.
//
// The field holds, for red and for blue, a horizontal and a vertical offset
// (1/32 px, as in Shifts.h) at knots on a grid: knot row k at line
// k * stepY + stepY / 2, knot column j at column j * stepX + stepX / 2. A
// pixel's offset is interpolated linearly between the two knot rows and the
// two knot columns around it, in integers; past the first and last knots
// it is the nearest knot's (never extrapolated). So drift and wobble along
// the feed (a function of the line), the lens's growth toward the edges (a
// function of the column) and both together are one representation.
//
// The estimate is hierarchical. The page model comes first: the
// single-shift estimate (Estimate.h) of the page's first LookAheadLines
// lines, one vertical offset per channel and a horizontal one growing
// linearly toward the edges. Then the page is cut into tiles of about a
// tenth of an inch down the page and a quarter across it. In each tile the
// gradients of red and of blue are correlated with green's at green's edge
// crossings over integer offsets within +-3 px (an edge pixel of a
// coloured object, where the darkest red, green and blue around differ by
// more than 60 levels, counts 1/32), the peak refined by a parabola, and
// then refined again on red and blue resampled at the tile's own estimate
// (the parabola is unbiased near a residual of zero); each component is
// weighted by the sharpness of its residual peak (vertical edges tell dx,
// horizontal edges dy). Every tile is compared with the page model there,
// less the tiles' mean difference from the model over the model's own band
// (their bias). A knot's vertical offset is the model plus the weighted
// mean of those differences over whole tile rows (along-feed drift and
// wobble are the same across a line), its own row first and widened to
// +-4 rows until the evidence is enough; its horizontal offset the same
// over its own tile column +-4 rows, widened across (the lens is the same
// down the page). Tiles more than 3/4 px from the mean are left out, and
// the mean is shrunk toward zero by twice its standard error (the tiles'
// weighted scatter over their count), at least 2/32 px: a deviation the
// evidence does not support leaves the model. On a page of one shift the
// field is the model. A knot whose evidence stays too thin is untrusted
// and holds no offset, so that pixels there are left as they are.
//
// Streaming: FieldEstimator takes the page's lines in order and measures a
// tile row as soon as its lines (and 8 below) have come; it keeps its own
// copy of the model's band until the model is made, which is as soon as
// the lines come decide it. Knot row k is final once Ahead() lines past it
// have come (at least the model's band), and often sooner: Field() holds
// every knot row final so far. The
// knots are a pure function of the page: the same bytes give the same
// field whatever strips deliver them. Integer arithmetic throughout.
//
// Thread safety: plain objects; one thread at a time (the estimator's tasks,
// when it is given runners for them, only read its lines, tiles and model;
// tile rows started on their own read planes that AddLine leaves alone
// until they are finished). Errors:
// none; throws std::bad_alloc. Units: pixels, lines, dots per inch; offsets in 1/32 px.
#ifndef FR_REALIGN_FIELD_H
#define FR_REALIGN_FIELD_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "realign/Shifts.h"

namespace fr::realign {

// The offsets of red and blue at a knot (1/32 px).
struct Knot {
  int redDx = 0, redDy = 0, blueDx = 0, blueDy = 0;
};

class ShiftField {
 public:
  ShiftField() = default;
  // An empty field for a page of width x height with knots every stepX
  // columns and stepY lines; `reach` bounds every |offset| it will hold.
  ShiftField(std::uint32_t width, std::uint32_t height, std::uint32_t stepX, std::uint32_t stepY,
             int reach);

  // One knot row per page holding the constant shifts (dx growing toward
  // the edges as DxAt): the old single-shift filter's offsets, exactly.
  static ShiftField FromShifts(const Shifts& shifts, std::uint32_t width, std::uint32_t height);

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  std::uint32_t KnotColumns() const { return columns_; }
  std::uint32_t KnotRows() const { return rows_; }
  // The line that knot row `row` stands at.
  std::uint32_t KnotLine(std::uint32_t row) const {
    return std::min(height_ - 1, row * stepY_ + stepY_ / 2);
  }
  // Knot rows set so far (all of them once the estimate has seen the page).
  std::uint32_t RowsKnown() const { return static_cast<std::uint32_t>(knots_.size() / columns_); }
  // Whether the knot rows around line y are known (PrepareLine may take it).
  bool Holds(std::uint32_t y) const;
  // The largest |offset| the field may hold, 1/32 px.
  int Reach() const { return reach_; }
  bool Zero() const;

  void AddRow(const std::vector<Knot>& row);
  const Knot& At(std::uint32_t row, std::uint32_t column) const {
    return knots_[static_cast<std::size_t>(row) * columns_ + column];
  }

  // The knot rows of line y interpolated to it, ready for At(): values
  // times `den`, 4 a knot column (red dx, red dy, blue dx, blue dy).
  // REQUIRES: the knot rows around y are known (RowsKnown() > the row
  // below y, or every row is).
  struct LineKnots {
    std::vector<std::int64_t> values;
    std::int64_t den = 1;
  };
  void PrepareLine(std::uint32_t y, LineKnots* line) const;
  // Component c (0 red dx, 1 red dy, 2 blue dx, 3 blue dy) at column x of
  // the line prepared, rounded to 1/32 px.
  int At(const LineKnots& line, std::uint32_t x, int c) const;
  // The offsets at one pixel (slow; for descriptions and tests).
  Knot OffsetsAt(std::uint32_t x, std::uint32_t y) const;

 private:
  std::uint32_t width_ = 0, height_ = 0, stepX_ = 1, stepY_ = 1, columns_ = 1, rows_ = 1;
  int reach_ = 0;
  std::vector<Knot> knots_;
};

// The tile and knot spacing for a resolution: about 1/10 inch down the page
// (at least 16 lines), 1/4 inch across it (at least 32 columns).
std::uint32_t FieldStepY(unsigned dpi);
std::uint32_t FieldStepX(unsigned dpi);

class FieldEstimator {
 public:
  FieldEstimator(unsigned dpi, std::uint32_t width, std::uint32_t height);
  // Waits for the tile rows still running. Moved only while none run (its
  // tiles read the estimator they were started on).
  ~FieldEstimator();
  FieldEstimator(FieldEstimator&&) = default;

  // Lines past a knot row's own line that must have come before it is
  // final: AddLine has been called for every line below y + Ahead() (or
  // the whole page) once the knot rows around line y are known. At least
  // the page model's band (LookAheadLines), which every knot needs.
  std::uint32_t Ahead() const;

  // The bytes of an estimator's rings of lines at dpi for pages `width`
  // pixels wide (whatever their height).
  static std::uint64_t RingBytes(unsigned dpi, std::uint32_t width);

  // The page model (EstimateShifts on the first LookAheadLines lines);
  // zero until the lines come have decided it (often the band's first
  // third: EstimateShiftsFrom).
  const Shifts& Model() const { return model_; }

  // Runs body(0) to body(count - 1), in any order and on any threads, and
  // returns when all have run; an exception that a body throws is thrown
  // again from it. The tiles of a tile row are measured through it; empty,
  // they are measured one after another on the calling thread. The field
  // is the same either way.
  using Tasks =
      std::function<void(std::uint32_t count, const std::function<void(std::uint32_t)>& body)>;
  void UseTasks(Tasks tasks) { tasks_ = std::move(tasks); }

  // Starts body(0) to body(count - 1) on other threads and returns at once
  // a function that returns when all have run (running some itself, it
  // may be), throwing again what a body threw. Given, the tile rows run on
  // it while the next lines come: AddLine returns before they are
  // measured, and they count once the next tile rows start or the page's
  // last line has come; the knot rows they make final are made beside
  // the next tile rows and count with them. The field is the same either
  // way.
  using StartTasks = std::function<std::function<void()>(
      std::uint32_t count, const std::function<void(std::uint32_t)>& body)>;
  void UseStartTasks(StartTasks start) { start_ = std::move(start); }

  // Takes the page's next line, 3 bytes a pixel (red first).
  void AddLine(const unsigned char* line);

  const ShiftField& Field() const { return field_; }
  // Tiles whose correlation gave evidence, so far.
  unsigned TilesWithEvidence() const { return evidence_; }

 private:
  struct Tile {
    int value[4] = {};            // red dx, red dy, blue dx, blue dy (1/32 px)
    std::int64_t weight[4] = {};  // sharpness of each component's peak; 0 for none
  };
  struct EdgePixel;
  void forEach(std::uint32_t count, const std::function<void(std::uint32_t)>& body) const;
  void splitLines();
  std::uint32_t rowsMeasuredAt(std::uint32_t lines) const;
  void measureTileRows(std::uint32_t count);
  void finishTileRows();
  void addKnotRows(const std::vector<Knot>& knots);
  std::uint32_t readyKnotRows(bool all) const;
  bool measureTile(std::uint32_t row, std::uint32_t column, Tile* tile) const;
  void refineTile(const std::vector<EdgePixel>& found, Tile* tile) const;
  void setModel();
  void finishKnotRows(bool all);
  Knot knotAt(std::uint32_t row, std::uint32_t column) const;
  // The page model's component c (0 red dx, 1 red dy, 2 blue dx, 3 blue
  // dy) at the centre of knot column j: modelColumns_ once the model is
  // made (the knots read it for every tile of their windows), else
  // modelAtColumn, which works it out.
  int modelAt(int c, std::uint32_t j) const;
  int modelAtColumn(int c, std::uint32_t j) const;

  unsigned dpi_;
  std::uint32_t width_, height_, stepX_, stepY_, columns_, rows_;
  // Lines come, and those come when the tile rows last started (which the
  // tiles read).
  std::uint32_t linesCome_ = 0, linesIn_ = 0;
  // The lines of the tile row being gathered and a margin above and below,
  // as planes of the three channels (ring of ringLines_ lines), split from
  // the lines' bytes (a ring of as many lines) up to line linesSplit_.
  std::uint32_t ringLines_;
  std::vector<std::int16_t> ring_[3];
  std::vector<unsigned char> raw_;
  std::uint32_t linesSplit_ = 0;
  std::uint32_t tileRowsMeasured_ = 0;
  std::vector<Tile> tiles_;  // every tile row measured, columns_ each
  // Tile rows started: their first row, how many, their tiles and whether
  // each gave evidence, the knot rows made beside them (from knotFrom on),
  // and the wait for them when they run on their own.
  struct Batch {
    std::uint32_t first = 0, rows = 0, knotFrom = 0;
    std::vector<Tile> tiles;
    std::vector<unsigned char> any;
    std::vector<Knot> knots;
    std::function<void()> wait;
  };
  std::unique_ptr<Batch> batch_;
  // The page model: the first lookLines_ lines (kept until it is made),
  // the lines it needs next, its shifts, and each component's mean
  // difference between the tiles of the band the model came from and the
  // model there (1/32 px); set once both are known.
  std::uint32_t lookLines_;
  std::vector<unsigned char> band_;
  std::uint32_t modelNeeded_ = 0;
  bool modelMade_ = false, modelSet_ = false;
  Shifts model_;
  std::vector<int> modelColumns_;  // modelAt for every knot column, 4 a column
  int bias_[4] = {};
  unsigned evidence_ = 0;
  ShiftField field_;
  Tasks tasks_;
  StartTasks start_;
};

// The field's offsets at the top, middle and bottom of the page, at its
// left edge, centre and right edge, for a report (1/32 px), and the tiles
// that gave evidence (0: none, the field is zero). The top and bottom are
// the lines of the first and last knot rows that hold an offset (a blank
// margin holds none); the middle is the page's middle line.
struct FieldSummary {
  Knot at[3][3];  // [top, middle, bottom][left, centre, right]
  unsigned tiles = 0;
  bool given = false;  // the field came from given shifts, not an estimate
};

FieldSummary Summarize(const ShiftField& field, unsigned tiles);

// The centre of the page's middle line as one Shifts (dx, dy, and dxEdge
// as half the difference between the right and left edges), with `tiles`
// as its zones: what a caller that knows one shift a page can report.
Shifts CentreShifts(const FieldSummary& summary);

}  // namespace fr::realign

#endif  // FR_REALIGN_FIELD_H
