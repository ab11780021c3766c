// RealignTest.cpp: the realigning mode's estimate and filter on scans of the
// ground-truth page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "realign/Estimate.h"
#include "realign/Field.h"
#include "realign/Filter.h"
#include "samplegen/TruthPage.h"

namespace {

using Image = std::vector<unsigned char>;
using fr::realign::Shifts;

const samplegen::TruthScene& Scene(unsigned dpi, bool tinted = false) {
  static std::map<unsigned, samplegen::TruthScene> scenes;
  const unsigned key = 2 * dpi + (tinted ? 1 : 0);
  auto it = scenes.find(key);
  if (it == scenes.end()) {
    it = scenes
             .emplace(key, samplegen::DrawTruthScene(
                               dpi, tinted ? samplegen::Paper::kTinted : samplegen::Paper::kWhite))
             .first;
  }
  return it->second;
}

Image Scan(unsigned dpi, samplegen::ChannelShift red, samplegen::ChannelShift blue,
           bool tinted = false) {
  samplegen::ScannerModel m;
  m.red = red;
  m.blue = blue;
  return samplegen::ScanTruthScene(Scene(dpi, tinted), m);
}

Shifts Estimate(const Image& page, unsigned dpi) {
  const auto& s = Scene(dpi);
  return fr::realign::EstimateShifts(page.data(), s.width * 3u, s.width,
                                     fr::realign::LookAheadLines(dpi, s.height), dpi);
}

// Task runners as a caller may give them: none, every body in reverse
// order, or the bodies shared out to three threads.
struct Runner {
  const char* name;
  fr::realign::Tasks tasks;
};

std::vector<Runner> Runners() {
  const fr::realign::Tasks reversed = [](std::uint32_t count,
                                         const std::function<void(std::uint32_t)>& body) {
    for (std::uint32_t k = count; k-- > 0;) body(k);
  };
  const fr::realign::Tasks threads = [](std::uint32_t count,
                                        const std::function<void(std::uint32_t)>& body) {
    std::atomic<std::uint32_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t) {
      pool.emplace_back([&] {
        for (std::uint32_t k; (k = next.fetch_add(1)) < count;) body(k);
      });
    }
    for (std::thread& t : pool) t.join();
  };
  return {{"none", {}}, {"reversed", reversed}, {"three threads", threads}};
}

void ExpectSameShifts(const Shifts& a, const Shifts& b, const std::string& what) {
  EXPECT_EQ(a.red, b.red) << what;
  EXPECT_EQ(a.blue, b.blue) << what;
  EXPECT_EQ(a.zones, b.zones) << what;
  EXPECT_EQ(a.lines, b.lines) << what;
  EXPECT_EQ(a.paperI, b.paperI) << what;
  EXPECT_EQ(a.paperQ, b.paperQ) << what;
}

// Runs output lines [begin, end) and stores them into *out.
void RunBand(fr::realign::Filter& filter, const Image& page, unsigned width, unsigned begin,
             unsigned end, Image* out) {
  const std::size_t stride = std::size_t{width} * 3;
  std::vector<unsigned char> buffer(stride);  // one line, overwritten by every read
  ASSERT_TRUE(filter.Run(
      begin, end,
      [&](std::uint32_t y) {
        std::memcpy(buffer.data(), page.data() + y * stride, stride);
        return buffer.data();
      },
      [&](std::uint32_t y, const unsigned char* line, const unsigned char*) {
        std::memcpy(out->data() + y * stride, line, stride);
        return true;
      }));
}

Image Filter(const Image& page, unsigned dpi, const Shifts& shifts, unsigned bandLines = 0) {
  const auto& s = Scene(dpi);
  Image out(page.size());
  const unsigned band = bandLines == 0 ? s.height : bandLines;
  for (unsigned begin = 0; begin < s.height; begin += band) {
    fr::realign::Filter filter(shifts, dpi, s.width, s.height);
    RunBand(filter, page, s.width, begin, std::min(s.height, begin + band), &out);
  }
  return out;
}

TEST(RealignTaps, EveryPhaseSumsTo128AndPhaseZeroIsTheSample) {
  const fr::realign::TapRow* taps = fr::realign::Taps();
  for (int p = 0; p < fr::realign::kPhases; ++p) {
    EXPECT_EQ(taps[p][0] + taps[p][1] + taps[p][2] + taps[p][3], 128) << "phase " << p;
  }
  EXPECT_EQ(taps[0][1], 128);
  EXPECT_EQ(taps[16][0], -12);  // the cubic of a = -3/4 at one half: -3/32 and 19/32
  EXPECT_EQ(taps[16][1], 76);
}

// The estimate finds the scanner's displacement to within 3/32 px, for
// shifts along and across the feed, mixed, and growing toward the edges.
TEST(RealignEstimate, FindsTheScannersShift) {
  struct Case {
    const char* name;
    samplegen::ChannelShift red, blue;
  };
  const Case cases[] = {
      {"feed 1 px", {0, 1.0, 0}, {0, -1.0, 0}},
      {"across 0.5 px", {0.5, 0, 0}, {-0.5, 0, 0}},
      {"mixed", {0.6, 0.8, 0}, {-1.2, -0.9, 0}},
      {"lens", {0, 0, 1.5}, {0, 0, -1.5}},
  };
  for (const Case& c : cases) {
    const Shifts s = Estimate(Scan(300, c.red, c.blue), 300);
    EXPECT_EQ(s.zones, 6u) << c.name;
    EXPECT_NEAR(s.red.dx, 32 * c.red.dx, 3) << c.name;
    EXPECT_NEAR(s.red.dy, 32 * c.red.dy, 3) << c.name;
    EXPECT_NEAR(s.red.dxEdge, 32 * c.red.edgeDx, 3) << c.name;
    EXPECT_NEAR(s.blue.dx, 32 * c.blue.dx, 3) << c.name;
    EXPECT_NEAR(s.blue.dy, 32 * c.blue.dy, 3) << c.name;
    EXPECT_NEAR(s.blue.dxEdge, 32 * c.blue.edgeDx, 3) << c.name;
  }
}

// The estimate reads the look-ahead band only: lines below it do not move
// it, and a blank band gives no evidence and no shift.
// The paper's chroma comes with the estimate: none for white paper, the
// cream's (I 13.4, Q -6.7 levels) for cream paper, to within a level.
TEST(RealignEstimate, MeasuresThePapersTint) {
  const Shifts white = Estimate(Scan(300, {0, 1.0, 0}, {0, -1.0, 0}), 300);
  EXPECT_LE(std::abs(white.paperI) + std::abs(white.paperQ), 1000);
  const Shifts cream = Estimate(Scan(300, {0, 1.0, 0}, {0, -1.0, 0}, true), 300);
  EXPECT_NEAR(cream.paperI, 13400, 1000);
  EXPECT_NEAR(cream.paperQ, -6700, 1000);
  EXPECT_NEAR(cream.red.dy, 32, 3);
}

TEST(RealignEstimate, ComesFromTheTopLinesAloneAndNeedsEvidence) {
  Image page = Scan(200, {0, 1.0, 0}, {0, -1.0, 0});
  const Shifts before = Estimate(page, 200);
  const unsigned width = Scene(200).width;
  const unsigned look = before.lines;  // max(256, dpi) when they hold edges enough
  ASSERT_EQ(look, 256u);
  std::fill(page.begin() + std::size_t{look} * width * 3, page.end(), 0);
  const Shifts after = Estimate(page, 200);
  EXPECT_EQ(before.red, after.red);
  EXPECT_EQ(before.blue, after.blue);

  const Image blank(page.size(), 250);
  const Shifts none = Estimate(blank, 200);
  EXPECT_EQ(none.zones, 0u);
  EXPECT_TRUE(none.Zero());
}

// Whole page or bands of any height, a line buffer reused by the reader:
// the same bytes. The filter also reads each line it needs exactly once.
TEST(RealignFilter, BandsAndDeliveryDoNotChangeTheOutput) {
  for (unsigned dpi : {200u, 600u}) {
    const Image page = Scan(dpi, {0.6, 0.8, 0.3}, {-0.8, -0.6, 0});
    const Shifts shifts = Estimate(page, dpi);
    const Image whole = Filter(page, dpi, shifts);
    EXPECT_NE(whole, page) << dpi;
    for (unsigned band : {1u, 7u, 64u, 311u}) {
      EXPECT_EQ(Filter(page, dpi, shifts, band), whole) << dpi << " DPI, bands of " << band;
    }
  }
}

TEST(RealignFilter, ReadsTheBandAndItsHaloOnceInOrder) {
  const Image page = Scan(200, {1.3, 0, 0}, {-1.3, 0, 0});
  const auto& s = Scene(200);
  const Shifts shifts = Estimate(page, 200);
  fr::realign::Filter filter(shifts, 200, s.width, s.height);
  ASSERT_GT(filter.Halo(), 0u);
  std::vector<std::uint32_t> reads, writes;
  ASSERT_TRUE(filter.Run(
      100, 140,
      [&](std::uint32_t y) {
        reads.push_back(y);
        return page.data() + std::size_t{y} * s.width * 3;
      },
      [&](std::uint32_t y, const unsigned char*, const unsigned char*) {
        writes.push_back(y);
        return true;
      }));
  ASSERT_EQ(reads.size(), 40 + 2 * filter.Halo());
  for (std::size_t k = 0; k < reads.size(); ++k) EXPECT_EQ(reads[k], 100 - filter.Halo() + k);
  ASSERT_EQ(writes.size(), 40u);
  EXPECT_EQ(writes.front(), 100u);
  EXPECT_EQ(writes.back(), 139u);
}

// Memory does not grow with the height: a page of 20000 lines made line by
// line as it is read, of which the filter keeps only its window.
TEST(RealignFilter, StreamsATallPageLineByLine) {
  const Image page = Scan(200, {0, 1.0, 0}, {0, -1.0, 0});
  const auto& s = Scene(200);
  const Shifts shifts = Estimate(page, 200);
  const std::uint32_t tall = 20000;
  const std::size_t stride = std::size_t{s.width} * 3;
  fr::realign::Filter filter(shifts, 200, s.width, tall);
  Image line(stride);
  std::uint64_t differing = 0;
  ASSERT_TRUE(filter.Run(
      0, tall,
      [&](std::uint32_t y) {
        std::memcpy(line.data(), page.data() + (y % s.height) * stride, stride);
        return line.data();
      },
      [&](std::uint32_t, const unsigned char*, const unsigned char*) { return true; }));
  differing = filter.Corrected();
  EXPECT_GT(differing, 0u);
}

// Zero shifts copy every byte; a straight scan estimates (almost) no shift
// and is left as it is.
TEST(RealignFilter, LeavesAPageWithoutMisregistrationAlone) {
  const Image straight = Scan(300, {}, {});
  EXPECT_EQ(Filter(straight, 300, Shifts{}), straight);
  const Shifts s = Estimate(straight, 300);
  EXPECT_LE(std::abs(s.red.dx) + std::abs(s.red.dy) + std::abs(s.red.dxEdge), 2);
  EXPECT_LE(std::abs(s.blue.dx) + std::abs(s.blue.dy) + std::abs(s.blue.dxEdge), 2);
  const Image out = Filter(straight, 300, s);
  std::size_t changed = 0;
  for (std::size_t k = 0; k < out.size(); ++k) changed += out[k] != straight[k];
  EXPECT_EQ(changed, 0u);
}

}  // namespace

// The shift field: estimated from evidence everywhere on a tall page and
// streamed, so that the filter can run a bounded distance behind it.
namespace {
namespace field {

using fr::realign::FieldEstimator;
using fr::realign::ShiftField;

struct TallScan {
  samplegen::TruthScene scene;
  Image page;
};

TallScan ScanTall(unsigned dpi, samplegen::ChannelShift red, samplegen::TopInch top) {
  samplegen::TallPage layout;
  layout.copies = 2;
  layout.top = top;
  TallScan s;
  s.scene = samplegen::DrawTallTruthScene(dpi, layout);
  samplegen::ScannerModel m;
  m.red = red;
  m.blue = red;
  m.blue.dx = -red.dx;
  m.blue.dy = -red.dy;
  m.blue.edgeDx = -red.edgeDx;
  m.blue.edgeCurve = -red.edgeCurve;
  m.blue.driftDy = -red.driftDy;
  m.blue.wobbleDy = -red.wobbleDy;
  s.page = samplegen::ScanTruthScene(s.scene, m);
  return s;
}

FieldEstimator EstimateField(const TallScan& s) {
  FieldEstimator e(s.scene.dpi, s.scene.width, s.scene.height);
  for (unsigned y = 0; y < s.scene.height; ++y)
    e.AddLine(s.page.data() + std::size_t{y} * s.scene.width * 3);
  return e;
}

// The model's red offset at a pixel, in 1/32 px.
double TrueDx(const samplegen::ChannelShift& r, const samplegen::TruthScene& s, unsigned x) {
  const double u = (x + 0.5 - s.width / 2.0) / (s.width / 2.0);
  return 32 * (r.dx + r.edgeDx * u + r.edgeCurve * u * u * u);
}
double TrueDy(const samplegen::ChannelShift& r, const samplegen::TruthScene& s, unsigned y) {
  const double t = (y + 0.5) / s.height;
  const double phase = (y + 0.5) / (r.wobbleInches * s.dpi);
  const double f = phase - std::floor(phase);
  const double wave = f < 0.5 ? 16 * f * (0.5 - f) : -16 * (f - 0.5) * (1 - f);
  return 32 * (r.dy + r.driftDy * t + r.wobbleDy * wave);
}

// Red's field against the scanner's at text lines over the page's height
// (away from the outer half-tile, where the field holds the last knot's
// value): within 0.25 px in the mean and 0.625 px everywhere (the wobble's
// crests are flattened most).
TEST(RealignField, FollowsDriftWobbleAndLens) {
  struct Case {
    const char* name;
    samplegen::ChannelShift red;
  };
  samplegen::ChannelShift drift, wobble, lens, both;
  drift.dy = 0.3;
  drift.driftDy = 1.7;
  wobble.wobbleDy = 0.75;
  lens.edgeDx = 1.5;
  both = drift;
  both.edgeDx = 1.0;
  for (const Case& c : {Case{"drift", drift}, Case{"wobble", wobble}, Case{"lens", lens},
                        Case{"drift and lens", both}}) {
    const TallScan s = ScanTall(300, c.red, samplegen::TopInch::kText);
    const FieldEstimator e = EstimateField(s);
    const ShiftField& f = e.Field();
    ASSERT_EQ(f.RowsKnown(), f.KnotRows()) << c.name;
    double sum = 0.0, worst = 0.0;
    int n = 0;
    for (unsigned y = 40; y + 40 < s.scene.height; y += 23) {
      for (unsigned x = 80; x + 80 < s.scene.width; x += 97) {
        const fr::realign::Knot k = f.OffsetsAt(x, y);
        const double e1 = std::abs(k.redDx - TrueDx(c.red, s.scene, x));
        const double e2 = std::abs(k.redDy - TrueDy(c.red, s.scene, y));
        sum += e1 + e2;
        worst = std::max({worst, e1, e2});
        n += 2;
      }
    }
    EXPECT_LT(sum / n, 8.0) << c.name;
    EXPECT_LT(worst, 20.0) << c.name;
  }
}

// Filtering while the estimate is fed only as far as the filter needs (as
// the tool streams a page), in bands of any height or all at once after the
// whole page: the same bytes.
TEST(RealignField, OutputDoesNotDependOnHowThePageIsDelivered) {
  samplegen::ChannelShift red;
  red.dy = 0.3;
  red.driftDy = 1.7;
  red.edgeDx = 0.5;
  const TallScan s = ScanTall(200, red, samplegen::TopInch::kText);
  const unsigned w = s.scene.width, h = s.scene.height;
  const std::size_t stride = std::size_t{w} * 3;
  const FieldEstimator whole = EstimateField(s);
  const Shifts paper;
  Image reference(s.page.size());
  {
    fr::realign::Filter filter(whole.Field(), paper, 200);
    RunBand(filter, s.page, w, 0, h, &reference);
  }
  EXPECT_NE(reference, s.page);
  for (unsigned band : {0u, 37u, 200u}) {
    FieldEstimator streamed(200, w, h);
    unsigned fed = 0;
    Image out(s.page.size());
    const unsigned step = band == 0 ? h : band;
    for (unsigned begin = 0; begin < h; begin += step) {
      fr::realign::Filter filter(streamed.Field(), paper, 200);
      ASSERT_TRUE(filter.Run(
          begin, std::min(h, begin + step),
          [&](std::uint32_t y) {
            for (; fed < h && fed <= y + streamed.Ahead(); ++fed)
              streamed.AddLine(s.page.data() + fed * stride);
            return s.page.data() + y * stride;
          },
          [&](std::uint32_t y, const unsigned char* line, const unsigned char*) {
            std::memcpy(out.data() + y * stride, line, stride);
            return true;
          }));
    }
    EXPECT_EQ(out, reference) << "bands of " << band;
  }
}

// The estimate's work cut into tasks, in any order and on any threads,
// gives the same shifts and paper; and the page's first lines decide it as
// soon as they hold the evidence (the first max(256, dpi) lines of a page
// of text, more when its top is blank), exactly as the whole band does.
TEST(RealignEstimate, TheSameShiftsOnAnyTasksAndFromTheFirstLinesThatDecide) {
  samplegen::ChannelShift red;
  red.dy = 1.0;
  red.edgeDx = 0.5;
  // A blank top inch fills the first try's max(256, dpi) lines at 300 DPI.
  const TallScan blank = ScanTall(300, red, samplegen::TopInch::kBlank);
  const struct {
    const char* name;
    Image page;
    unsigned dpi, width, height;
    bool widened;  // the first try's lines hold too few edges
  } pages[] = {
      {"text", Scan(200, red, {0, -1.0, 0}), 200, Scene(200).width, Scene(200).height, false},
      {"blank top", blank.page, 300, blank.scene.width, blank.scene.height, true},
  };
  for (const auto& p : pages) {
    const std::size_t stride = std::size_t{p.width} * 3;
    const std::uint32_t look = fr::realign::LookAheadLines(p.dpi, p.height);
    const Shifts whole = fr::realign::EstimateShifts(p.page.data(), stride, p.width, look, p.dpi);
    const Shifts paper = fr::realign::MeasurePaper(p.page.data(), stride, p.width, look);
    ASSERT_GT(whole.zones, 0u) << p.name;
    EXPECT_EQ(whole.lines > std::max(256u, p.dpi), p.widened) << p.name;
    for (const Runner& r : Runners()) {
      const std::string what = std::string(p.name) + ", tasks " + r.name;
      ExpectSameShifts(
          fr::realign::EstimateShifts(p.page.data(), stride, p.width, look, p.dpi, r.tasks), whole,
          what);
      ExpectSameShifts(fr::realign::MeasurePaper(p.page.data(), stride, p.width, look, r.tasks),
                       paper, what);
      std::uint32_t have = 0, needed = 0;
      Shifts early;
      while (!fr::realign::EstimateShiftsFrom(p.page.data(), stride, p.width, have, look, p.dpi,
                                              &early, &needed, r.tasks)) {
        ASSERT_GT(needed, have) << what;
        have = needed;
      }
      EXPECT_EQ(have, whole.lines) << what;
      ExpectSameShifts(early, whole, what + ", from the first lines");
    }
  }
}

// The estimator's tiles, knots and page model on task runners, and its
// tile rows started on their own while the next lines come (run on a
// thread at once, or only when waited for): the same field, knot for knot,
// as the estimate on one thread; and each knot row it holds while the page
// comes is already final.
TEST(RealignField, TheFieldDoesNotDependOnTheTasksItRunsOn) {
  samplegen::ChannelShift red;
  red.dy = 0.3;
  red.driftDy = 1.7;
  red.edgeDx = 0.5;
  using Start = FieldEstimator::StartTasks;
  const Start later = [](std::uint32_t count, const std::function<void(std::uint32_t)>& body) {
    return std::function<void()>([count, body] {
      for (std::uint32_t k = 0; k < count; ++k) body(k);
    });
  };
  const Start thread = [](std::uint32_t count, const std::function<void(std::uint32_t)>& body) {
    const auto t = std::make_shared<std::thread>([count, body] {
      for (std::uint32_t k = 0; k < count; ++k) body(k);
    });
    return std::function<void()>([t] { t->join(); });
  };
  const struct {
    const char* name;
    Start start;
  } starts[] = {{"waited for", {}}, {"run when waited for", later}, {"on a thread", thread}};
  for (const samplegen::TopInch top : {samplegen::TopInch::kText, samplegen::TopInch::kBlank}) {
    const TallScan s = ScanTall(200, red, top);
    const unsigned w = s.scene.width, h = s.scene.height;
    const FieldEstimator alone = EstimateField(s);
    const ShiftField& want = alone.Field();
    ASSERT_EQ(want.RowsKnown(), want.KnotRows());
    ASSERT_GT(alone.TilesWithEvidence(), 0u);
    for (const Runner& r : Runners()) {
      for (const auto& st : starts) {
        const std::string what = std::string(top == samplegen::TopInch::kText ? "text" : "blank") +
                                 " top, tasks " + r.name + ", tile rows " + st.name;
        FieldEstimator e(200, w, h);
        e.UseTasks(r.tasks);
        e.UseStartTasks(st.start);
        for (unsigned y = 0; y < h; ++y) {
          e.AddLine(s.page.data() + std::size_t{y} * w * 3);
          // Rows held early are the final ones, and come within Ahead().
          const ShiftField& f = e.Field();
          if (y + 1 >= e.Ahead()) {
            ASSERT_TRUE(f.Holds(y + 1 - e.Ahead())) << what << " at line " << y;
          }
          if (y % 97 != 0 || f.RowsKnown() == 0) continue;
          const std::uint32_t row = f.RowsKnown() - 1;
          for (std::uint32_t j = 0; j < f.KnotColumns(); ++j) {
            const fr::realign::Knot &a = f.At(row, j), &b = want.At(row, j);
            ASSERT_TRUE(a.redDx == b.redDx && a.redDy == b.redDy && a.blueDx == b.blueDx &&
                        a.blueDy == b.blueDy)
                << what << ", knot row " << row << " at line " << y;
          }
        }
        ASSERT_EQ(e.Field().RowsKnown(), want.KnotRows()) << what;
        for (std::uint32_t row = 0; row < want.KnotRows(); ++row) {
          for (std::uint32_t j = 0; j < want.KnotColumns(); ++j) {
            const fr::realign::Knot &a = e.Field().At(row, j), &b = want.At(row, j);
            ASSERT_TRUE(a.redDx == b.redDx && a.redDy == b.redDy && a.blueDx == b.blueDx &&
                        a.blueDy == b.blueDy)
                << what << ", knot row " << row;
          }
        }
        EXPECT_EQ(e.TilesWithEvidence(), alone.TilesWithEvidence()) << what;
        ExpectSameShifts(e.Model(), alone.Model(), what);
      }
    }
  }
}

// A blank top inch gives no evidence: its knots hold no offset and its
// lines come out as they went in; the text below it still gets the field.
TEST(RealignField, LeavesPixelsAloneWhereTheEvidenceIsWeak) {
  samplegen::ChannelShift red;
  red.dy = 1.0;
  for (samplegen::TopInch top : {samplegen::TopInch::kBlank, samplegen::TopInch::kPhoto}) {
    const TallScan s = ScanTall(200, red, top);
    const FieldEstimator e = EstimateField(s);
    const fr::realign::Knot inBlank = e.Field().OffsetsAt(s.scene.width / 2, 40);
    const fr::realign::Knot below = e.Field().OffsetsAt(s.scene.width / 2, 400);
    EXPECT_NEAR(below.redDy, 32, 6);
    if (top == samplegen::TopInch::kBlank) {
      EXPECT_EQ(inBlank.redDy, 0);
      EXPECT_EQ(inBlank.redDx, 0);
    }
    Image out(s.page.size());
    fr::realign::Filter filter(e.Field(), Shifts{}, 200);
    RunBand(filter, s.page, s.scene.width, 0, s.scene.height, &out);
    const std::size_t inch = std::size_t{150} * s.scene.width * 3;  // the first 3/4 inch
    if (top == samplegen::TopInch::kBlank) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + inch, s.page.begin()));
    }
  }
}

// A straight scan: the field holds (almost) no offset anywhere and not a
// pixel of text or paper changes (the photo's and the swatches' colour
// edges may pull a knot there by a few 1/32 px: at most a handful of
// pixels on coloured objects).
TEST(RealignField, LeavesAPageWithoutMisregistrationAlone) {
  const TallScan s = ScanTall(300, {}, samplegen::TopInch::kText);
  const FieldEstimator e = EstimateField(s);
  Image out(s.page.size());
  fr::realign::Filter filter(e.Field(), Shifts{}, 300);
  RunBand(filter, s.page, s.scene.width, 0, s.scene.height, &out);
  std::size_t changed = 0, onColour = 0;
  for (std::size_t k = 0; k < out.size(); k += 3) {
    if (out[k] == s.page[k] && out[k + 1] == s.page[k + 1] && out[k + 2] == s.page[k + 2]) continue;
    (s.scene.labels[k / 3] & samplegen::kLabelColour ? onColour : changed) += 1;
  }
  EXPECT_EQ(changed, 0u);
  EXPECT_LE(onColour, 5u);
}

// Harm on the coloured grid (and the page's other coloured objects) does
// not swing with the field: with the true shifts, and with every component
// a quarter and three eighths of a pixel off (as an estimate over thin
// lines can be), moving the field by 1/32 px either way changes the count
// of harmed pixels by a little, and the count stays bounded. Harm: a pixel
// on or next to a coloured object whose summed channel distance to the
// straight scan grew by more than 9 levels.
TEST(RealignField, HarmDoesNotSwingWithASmallErrorOfTheField) {
  samplegen::ChannelShift red;
  red.dy = 1.0;
  red.dx = 0.5;
  const TallScan s = ScanTall(200, red, samplegen::TopInch::kText);
  const Image truth = samplegen::ScanTruthScene(s.scene, samplegen::ScannerModel{});
  const auto harm = [&](int error) {
    Shifts given;
    given.red.dx = 16 + error;
    given.red.dy = 32 + error;
    given.blue.dx = -16 - error;
    given.blue.dy = -32 - error;
    fr::realign::Filter filter(given, 200, s.scene.width, s.scene.height);
    Image out(s.page.size());
    RunBand(filter, s.page, s.scene.width, 0, s.scene.height, &out);
    int harmed = 0;
    for (std::size_t k = 0; k < out.size(); k += 3) {
      if ((s.scene.labels[k / 3] & samplegen::kLabelColour) == 0) continue;
      int before = 0, after = 0;
      for (int c = 0; c < 3; ++c) {
        before += std::abs(s.page[k + c] - truth[k + c]);
        after += std::abs(out[k + c] - truth[k + c]);
      }
      harmed += after > before + 9 ? 1 : 0;
    }
    return harmed;
  };
  struct Case {
    int error;  // of the field, 1/32 px
    int most;   // harmed pixels at most, at the error and 1/32 px either side
  };
  for (const Case& c : {Case{0, 3}, Case{8, 40}, Case{12, 100}}) {
    const int at = harm(c.error);
    EXPECT_LE(at, c.most) << c.error;
    for (int step : {-1, 1}) {
      const int beside = harm(c.error + step);
      EXPECT_LE(beside, c.most) << c.error << " " << step;
      EXPECT_LE(std::abs(beside - at), 15) << c.error << " " << step;
    }
  }
}

// Colour beside dark outlines and black text (the photo's rings, red
// words, the swatches' labels) can pass the guard and the halving test
// where the realignment takes much of it away; a neutral page
// misregistered by the field would not show it, so it keeps its bytes. On
// the tall page at 200 DPI under a photo top inch, drifting from 0.3 to 2
// px: 15 pixels on coloured objects harmed without that test, none with it.
TEST(RealignField, KeepsColourThatMisregistrationOfNeutralInkWouldNotShow) {
  samplegen::ChannelShift red;
  red.dy = 0.3;
  red.driftDy = 1.7;
  const TallScan s = ScanTall(200, red, samplegen::TopInch::kPhoto);
  const Image truth = samplegen::ScanTruthScene(s.scene, samplegen::ScannerModel{});
  const FieldEstimator e = EstimateField(s);
  Image out(s.page.size());
  fr::realign::Filter filter(e.Field(), Shifts{}, 200);
  RunBand(filter, s.page, s.scene.width, 0, s.scene.height, &out);
  int harmed = 0;  // on or next to a coloured object, 9 levels further from the truth
  for (std::size_t k = 0; k < out.size(); k += 3) {
    if ((s.scene.labels[k / 3] & samplegen::kLabelColour) == 0) continue;
    int before = 0, after = 0;
    for (int c = 0; c < 3; ++c) {
      before += std::abs(s.page[k + c] - truth[k + c]);
      after += std::abs(out[k + c] - truth[k + c]);
    }
    harmed += after > before + 9 ? 1 : 0;
  }
  EXPECT_LE(harmed, 5);
}

}  // namespace field
}  // namespace

namespace {

// JFIF's YCbCr in doubles: the chroma of a pixel, its luma, and the bytes
// of a luma with a chroma (rounded, clamped).
double JfifCb(double r, double g, double b) { return -0.168736 * r - 0.331264 * g + 0.5 * b; }
double JfifCr(double r, double g, double b) { return 0.5 * r - 0.418688 * g - 0.081312 * b; }
double JfifLuma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }
void PutYCbCr(double l, double cb, double cr, unsigned char* out) {
  const double rgb[3] = {l + 1.402 * cr, l - 0.344136 * cb - 0.714136 * cr, l + 1.772 * cb};
  for (int c = 0; c < 3; ++c) {
    out[c] = static_cast<unsigned char>(std::clamp(std::lround(rgb[c]), 0L, 255L));
  }
}

// The page's chroma coded at half resolution as JPEG 4:2:0 codes it: luma
// kept per pixel, Cb and Cr averaged over 2 x 2 blocks (JFIF's YCbCr, in
// doubles, rounded).
Image HalveChroma(const Image& page, unsigned width, unsigned height) {
  const auto at = [&](unsigned x, unsigned y, int c) {
    return static_cast<double>(page[(std::size_t{y} * width + x) * 3 + c]);
  };
  Image out(page.size());
  for (unsigned by = 0; by < height; by += 2) {
    for (unsigned bx = 0; bx < width; bx += 2) {
      double cb = 0, cr = 0;
      int n = 0;
      for (unsigned y = by; y < std::min(height, by + 2); ++y) {
        for (unsigned x = bx; x < std::min(width, bx + 2); ++x, ++n) {
          cb += JfifCb(at(x, y, 0), at(x, y, 1), at(x, y, 2));
          cr += JfifCr(at(x, y, 0), at(x, y, 1), at(x, y, 2));
        }
      }
      cb /= n;
      cr /= n;
      for (unsigned y = by; y < std::min(height, by + 2); ++y) {
        for (unsigned x = bx; x < std::min(width, bx + 2); ++x) {
          PutYCbCr(JfifLuma(at(x, y, 0), at(x, y, 1), at(x, y, 2)), cb, cr,
                   &out[(std::size_t{y} * width + x) * 3]);
        }
      }
    }
  }
  return out;
}

// Chroma coded at half resolution as a JPEG codec does it: Cb and Cr
// averaged over 2 x 2 blocks, then spread back by the decoders' triangle
// upsampling (3/4 of the own block, 1/4 of the one on the pixel's side, in
// each direction).
Image HalveChromaSmoothly(const Image& page, unsigned width, unsigned height) {
  const unsigned bw = (width + 1) / 2, bh = (height + 1) / 2;
  std::vector<double> cb(std::size_t{bw} * bh), cr(cb.size());
  const auto at = [&](unsigned x, unsigned y, int c) {
    return static_cast<double>(
        page[(std::size_t{std::min(y, height - 1)} * width + std::min(x, width - 1)) * 3 + c]);
  };
  for (unsigned by = 0; by < bh; ++by) {
    for (unsigned bx = 0; bx < bw; ++bx) {
      double b = 0, r = 0;
      for (unsigned y = 2 * by; y < 2 * by + 2; ++y) {
        for (unsigned x = 2 * bx; x < 2 * bx + 2; ++x) {
          b += JfifCb(at(x, y, 0), at(x, y, 1), at(x, y, 2));
          r += JfifCr(at(x, y, 0), at(x, y, 1), at(x, y, 2));
        }
      }
      cb[std::size_t{by} * bw + bx] = b / 4;
      cr[std::size_t{by} * bw + bx] = r / 4;
    }
  }
  const auto side = [](unsigned v, unsigned n) {
    const int own = static_cast<int>(v / 2), other = v % 2 == 0 ? own - 1 : own + 1;
    return static_cast<unsigned>(std::clamp(other, 0, static_cast<int>(n) - 1));
  };
  Image out(page.size());
  for (unsigned y = 0; y < height; ++y) {
    const unsigned y0 = y / 2, y1 = side(y, bh);
    for (unsigned x = 0; x < width; ++x) {
      const unsigned x0 = x / 2, x1 = side(x, bw);
      const auto up = [&](const std::vector<double>& c) {
        return (9 * c[std::size_t{y0} * bw + x0] + 3 * c[std::size_t{y0} * bw + x1] +
                3 * c[std::size_t{y1} * bw + x0] + c[std::size_t{y1} * bw + x1]) /
               16;
      };
      const double b = up(cb), r = up(cr);
      PutYCbCr(JfifLuma(at(x, y, 0), at(x, y, 1), at(x, y, 2)), b, r,
               &out[(std::size_t{y} * width + x) * 3]);
    }
  }
  return out;
}

// Pixels of colour (truth chroma at least 8) whose |I| + |Q| distance to
// the truth grew by more than 6 levels.
long ColourHarmed(const Image& page, const Image& scan, const Image& truth) {
  const auto iq = [](const unsigned char* p, double* i, double* q) {
    *i = 0.596 * p[0] - 0.274 * p[1] - 0.322 * p[2];
    *q = 0.211 * p[0] - 0.523 * p[1] + 0.312 * p[2];
  };
  long harmed = 0;
  for (std::size_t k = 0; k < page.size(); k += 3) {
    double ti, tq, si, sq, pi, pq;
    iq(&truth[k], &ti, &tq);
    iq(&scan[k], &si, &sq);
    iq(&page[k], &pi, &pq);
    if (std::abs(ti) + std::abs(tq) < 8) continue;
    const double before = std::abs(si - ti) + std::abs(sq - tq);
    if (std::abs(pi - ti) + std::abs(pq - tq) > before + 6) ++harmed;
  }
  return harmed;
}

// |I| + |Q| (the rule's YIQ, in levels) against the truth's, summed over the
// fringe: pixels whose truth is neutral (chroma below 8) and whose scan's
// chroma is 10 levels or more off it.
double FringeLeft(const Image& page, const Image& scan, const Image& truth) {
  const auto chroma = [](const unsigned char* p) {
    return std::abs(0.596 * p[0] - 0.274 * p[1] - 0.322 * p[2]) +
           std::abs(0.211 * p[0] - 0.523 * p[1] + 0.312 * p[2]);
  };
  double sum = 0;
  for (std::size_t k = 0; k < page.size(); k += 3) {
    const double t = chroma(&truth[k]);
    if (t < 8 && std::abs(chroma(&scan[k]) - t) >= 10) sum += std::abs(chroma(&page[k]) - t);
  }
  return sum;
}

}  // namespace

// On a page whose chroma was coded at half resolution, the estimate reads
// about half the shift and the smear keeps much of the fringe; a filter told
// so takes out more of it (about 3 % of the page's fringe more here, most of
// it the smear beside the ink), with the same output in every band, and
// leaves given shifts as they are.
TEST(RealignFilter, TakesOutMoreFringeWhereChromaWasHalved) {
  const unsigned dpi = 300;
  const auto& s = Scene(dpi);
  const Image truth = HalveChroma(Scan(dpi, {}, {}), s.width, s.height);
  const Image page = HalveChroma(Scan(dpi, {0, 1.5, 0}, {0, -1.5, 0}), s.width, s.height);
  fr::realign::FieldEstimator estimator(dpi, s.width, s.height);
  for (unsigned y = 0; y < s.height; ++y)
    estimator.AddLine(page.data() + std::size_t{y} * s.width * 3);
  const Shifts paper;
  const auto run = [&](bool subsampled, unsigned band) {
    Image out(page.size());
    for (unsigned begin = 0; begin < s.height; begin += band) {
      fr::realign::Filter filter(estimator.Field(), paper, dpi);
      filter.SetSubsampledChroma(subsampled);
      RunBand(filter, page, s.width, begin, std::min(s.height, begin + band), &out);
    }
    return out;
  };
  const Image plain = run(false, s.height), halved = run(true, s.height);
  const double before = FringeLeft(page, page, truth);
  EXPECT_LT(FringeLeft(halved, page, truth), FringeLeft(plain, page, truth) - 0.025 * before);
  for (unsigned band : {1u, 37u}) EXPECT_EQ(run(true, band), halved) << "bands of " << band;

  const Shifts given = Estimate(page, dpi);
  fr::realign::Filter told(given, dpi, s.width, s.height);
  told.SetSubsampledChroma(true);
  Image out(page.size());
  RunBand(told, page, s.width, 0, s.height, &out);
  EXPECT_EQ(out, Filter(page, dpi, given));
}

// After 2 x 2 chroma coding the blocks keep nearly all of a shift that the
// decoded channels show about half of: realigning the chroma at the
// blocks' own resolution takes out fringe that realigning the decoded red
// and blue leaves (at 1 px it leaves 29 and 37 % of the fringe against 37
// and 46 % without it; at 2 px about as much as without). The limit is the
// share of the page's fringe left.
TEST(RealignFilter, RealignsHalvedChromaAtTheCodersResolution) {
  const unsigned dpi = 300;
  const auto& s = Scene(dpi);
  const Image truth = HalveChroma(Scan(dpi, {}, {}), s.width, s.height);
  struct Case {
    double dx, dy, limit;
  } cases[] = {{1, 0, 0.33}, {0, 1, 0.415}, {2, 0, 0.30}, {0, 2, 0.39}};
  for (const Case& c : cases) {
    const Image page =
        HalveChroma(Scan(dpi, {c.dx, c.dy, 0}, {-c.dx, -c.dy, 0}), s.width, s.height);
    fr::realign::FieldEstimator estimator(dpi, s.width, s.height);
    for (unsigned y = 0; y < s.height; ++y)
      estimator.AddLine(page.data() + std::size_t{y} * s.width * 3);
    fr::realign::Filter filter(estimator.Field(), Shifts(), dpi);
    filter.SetSubsampledChroma(true);
    Image out(page.size());
    RunBand(filter, page, s.width, 0, s.height, &out);
    EXPECT_LT(FringeLeft(out, page, truth) / FringeLeft(page, page, truth), c.limit)
        << "shift (" << c.dx << ", " << c.dy << ")";
  }
}

// Realigning a near-step edge by a fraction of a pixel cannot rebuild the
// edge green saw, and leaves part of the fringe; where a neutral page
// misregistered by the shifts explains a pixel's chroma, that part goes
// too. At half a pixel, with the true shifts: the share of the page's
// fringe left falls from 10.5, 10.7 and 18.2 % (feed, across, mixed) to
// 9.5, 10.0 and 17.8 %, the limits between, and the coloured objects keep
// their colour (a pixel at most 9 levels further from the truth).
TEST(RealignFilter, TakesTheFringeAResampleLeavesAtFractionalShifts) {
  const unsigned dpi = 300;
  const auto& s = Scene(dpi);
  const Image truth = Scan(dpi, {}, {});
  struct Case {
    double rdx, rdy, bdx, bdy, limit;
    int harmed;
  } cases[] = {
      {0, 0.5, 0, -0.5, 0.098, 1}, {0.5, 0, -0.5, 0, 0.104, 1}, {0.3, 0.4, -0.4, -0.3, 0.180, 1}};
  for (const Case& c : cases) {
    const Image page = Scan(dpi, {c.rdx, c.rdy, 0}, {c.bdx, c.bdy, 0});
    Shifts shifts;
    shifts.red.dx = static_cast<int>(std::lround(32 * c.rdx));
    shifts.red.dy = static_cast<int>(std::lround(32 * c.rdy));
    shifts.blue.dx = static_cast<int>(std::lround(32 * c.bdx));
    shifts.blue.dy = static_cast<int>(std::lround(32 * c.bdy));
    shifts.zones = 1;
    const Image out = Filter(page, dpi, shifts);
    const double left = FringeLeft(out, page, truth) / FringeLeft(page, page, truth);
    int harmed = 0;  // on or next to a coloured object, 9 levels further from the truth
    for (std::size_t k = 0; k < out.size(); k += 3) {
      if ((s.labels[k / 3] & samplegen::kLabelColour) == 0) continue;
      int before = 0, after = 0;
      for (int ch = 0; ch < 3; ++ch) {
        before += std::abs(page[k + ch] - truth[k + ch]);
        after += std::abs(out[k + ch] - truth[k + ch]);
      }
      harmed += after > before + 9 ? 1 : 0;
    }
    EXPECT_LT(left, c.limit) << "red (" << c.rdx << ", " << c.rdy << ")";
    EXPECT_LE(harmed, c.harmed) << "red (" << c.rdx << ", " << c.rdy << ")";
  }
}

// After coding with the decoders' triangle upsampling, the chroma beside
// neutral ink is what the luma gives with red and blue displaced by about
// the true shift, then averaged and spread back: where that explains a
// pixel's neighbourhood and the realignment turned it away, the modelled
// fringe comes out: without it, 30, 40, 35 and 45 % of the fringe is left
// (1 px across, along, 2 px across, along), with it 22, 29, 30 and 39 %;
// the colour pushed away from the truth stays 8, 4 and 4 pixels (2 px
// across: 12 to 14). The output is the same in bands of 1 and 37 lines
// (the model reads 6 lines either side).
TEST(RealignFilter, TakesOutTheFringeANeutralPageExplains) {
  const unsigned dpi = 300;
  const auto& s = Scene(dpi);
  const Image truth = HalveChromaSmoothly(Scan(dpi, {}, {}), s.width, s.height);
  struct Case {
    double dx, dy, left;
    long harmed;
  } cases[] = {{1, 0, 0.24, 8}, {0, 1, 0.32, 4}, {2, 0, 0.32, 14}, {0, 2, 0.41, 4}};
  for (const Case& c : cases) {
    const Image page =
        HalveChromaSmoothly(Scan(dpi, {c.dx, c.dy, 0}, {-c.dx, -c.dy, 0}), s.width, s.height);
    fr::realign::FieldEstimator estimator(dpi, s.width, s.height);
    for (unsigned y = 0; y < s.height; ++y)
      estimator.AddLine(page.data() + std::size_t{y} * s.width * 3);
    const auto run = [&](unsigned band) {
      Image out(page.size());
      for (unsigned begin = 0; begin < s.height; begin += band) {
        fr::realign::Filter filter(estimator.Field(), Shifts(), dpi);
        filter.SetSubsampledChroma(true);
        RunBand(filter, page, s.width, begin, std::min(s.height, begin + band), &out);
      }
      return out;
    };
    const Image out = run(s.height);
    EXPECT_LT(FringeLeft(out, page, truth) / FringeLeft(page, page, truth), c.left)
        << "shift (" << c.dx << ", " << c.dy << ")";
    EXPECT_LE(ColourHarmed(out, page, truth), c.harmed) << "shift (" << c.dx << ", " << c.dy << ")";
    if (c.dy == 0 && c.dx == 1) {
      for (unsigned band : {1u, 37u}) EXPECT_EQ(run(band), out) << "bands of " << band;
    }
  }
}
