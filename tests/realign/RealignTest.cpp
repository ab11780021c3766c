// RealignTest.cpp: the realigning mode's estimate and filter on scans of the
// ground-truth page.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "realign/Estimate.h"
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
