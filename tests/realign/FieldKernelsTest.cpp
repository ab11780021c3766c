// FieldKernelsTest.cpp: the field estimate's correlation and resampling
// kernels. Every path gives the plain path's sums, loop by loop at every
// length and phase, and the same field on scanned pages at several
// resolutions (tile sizes) and widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "realign/Field.h"
#include "realign/FieldKernels.h"
#include "realign/Shifts.h"
#include "samplegen/TruthPage.h"

namespace {

using fr::realign::FieldKernelPath;
using fr::realign::FieldKernels;
using fr::realign::kFieldLagsPerRow;

// Runs every field kernel path this machine offers against the plain one and demands equal
// integers and equal knots, with no tolerance. The loop tests fetch two kernel tables through
// KernelsOf and feed both the same random input, from fixed seeds so that a failure repeats. The
// page test instead leaves a path selected while a whole estimator runs. That selection is shared
// by the process, so each test holds a PathGuard. The plain path is in the list too and is
// compared with itself.
std::vector<FieldKernelPath> AvailablePaths() {
  std::vector<FieldKernelPath> paths;
  for (FieldKernelPath p : {FieldKernelPath::kPlain, FieldKernelPath::kSse2}) {
    if (fr::realign::FieldKernelPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}

// Selects the path, takes its table and goes back to the automatic choice, so a caller can hold
// two tables at once. The reference is used after the reset, so the tables must outlive the
// selection. If the selection fails, the test is marked failed but carries on with whichever table
// is active.
const FieldKernels& KernelsOf(FieldKernelPath path) {
  EXPECT_TRUE(fr::realign::SelectFieldKernelPath(path));
  const FieldKernels& kernels = fr::realign::ActiveFieldKernels();
  fr::realign::ResetFieldKernelPath();
  return kernels;
}

// Puts the automatic choice back however the test ends.
struct PathGuard {
  ~PathGuard() { fr::realign::ResetFieldKernelPath(); }
};

// Samples of 0 to 255 with runs of the extremes, so that the largest
// gradients (+-255) come up too.
std::vector<std::int16_t> Samples(std::size_t count, std::mt19937* random) {
  std::vector<std::int16_t> v(count);
  std::uniform_int_distribution<int> level(0, 255), pick(0, 3);
  for (auto& s : v) {
    const int p = pick(*random);
    // A quarter of the samples are 0, a quarter 255 and the rest random, so 0 often lies next to
    // 255.
    s = static_cast<std::int16_t>(p == 0 ? 0 : p == 1 ? 255 : level(*random));
  }
  return v;
}

TEST(FieldKernels, GradientPairsGiveThePlainPairsAtEveryLength) {
  PathGuard guard;
  const FieldKernels& plain = KernelsOf(FieldKernelPath::kPlain);
  std::mt19937 random(7);
  for (FieldKernelPath path : AvailablePaths()) {
    const FieldKernels& kernels = KernelsOf(path);
    // Starting at 0 and going up one at a time takes in the empty line, lengths shorter than a
    // vector and the different leftovers after whole vectors.
    for (std::uint32_t count = 0; count <= 41; ++count) {
      // Each line with a sample before and after the count read.
      const auto up = Samples(count + 2, &random), mid = Samples(count + 2, &random),
                 down = Samples(count + 2, &random);
      // Four spare values of 77 follow the 2 * count results. For 5 pairs, indices 0 to 9 are
      // written and 10 to 13 must keep their 77.
      std::vector<std::int16_t> want(2 * count + 4, 77), got(2 * count + 4, 77);
      plain.gradientPairs(up.data() + 1, mid.data() + 1, down.data() + 1, count, want.data());
      kernels.gradientPairs(up.data() + 1, mid.data() + 1, down.data() + 1, count, got.data());
      EXPECT_EQ(want, got) << kernels.name << ", " << count << " pairs";
      // Nothing past the count written.
      EXPECT_EQ(got[2 * count], 77) << kernels.name;
    }
  }
}

TEST(FieldKernels, CorrelationGivesThePlainSumsForEveryRowCount) {
  PathGuard guard;
  const FieldKernels& plain = KernelsOf(FieldKernelPath::kPlain);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> gradient(-255, 255), start(-100000, 100000);
  for (FieldKernelPath path : AvailablePaths()) {
    const FieldKernels& kernels = KernelsOf(path);
    for (int rows = 1; rows <= 7; ++rows) {
      for (int trial = 0; trial < 50; ++trial) {
        // Each row holds two values, one gradient pair, for each of its kFieldLagsPerRow lags.
        std::vector<std::int16_t> plane(static_cast<std::size_t>(rows) * 2 * kFieldLagsPerRow);
        for (auto& v : plane) v = static_cast<std::int16_t>(gradient(random));
        // The extremes of both signs in the first trials.
        const std::int32_t gx = trial == 0 ? 255 : trial == 1 ? -255 : gradient(random);
        const std::int32_t gy = trial == 0 ? -255 : trial == 1 ? -255 : gradient(random);
        // Trial 1 makes every factor -255, so each product is 65025, too large for a signed 16-bit
        // value. Trial 0 sets gx and gy to opposite signs against a plane of 255.
        if (trial < 2)
          std::fill(plane.begin(), plane.end(), static_cast<std::int16_t>(trial == 0 ? 255 : -255));
        std::vector<const std::int16_t*> rowsOf;
        for (int r = 0; r < rows; ++r) rowsOf.push_back(plane.data() + r * 2 * kFieldLagsPerRow);
        std::vector<std::int32_t> want(static_cast<std::size_t>(rows) * kFieldLagsPerRow);
        // The sums start from random values rather than 0, so a path that overwrites them where
        // the plain one adds gives a different result.
        for (auto& v : want) v = start(random);
        std::vector<std::int32_t> got = want;
        plain.correlatePairs(rowsOf.data(), rows, gx, gy, want.data());
        kernels.correlatePairs(rowsOf.data(), rows, gx, gy, got.data());
        EXPECT_EQ(want, got) << kernels.name << ", " << rows << " rows, trial " << trial;
      }
    }
  }
}

TEST(FieldKernels, ColumnResampleGivesThePlainSumsAtEveryPhase) {
  PathGuard guard;
  const FieldKernels& plain = KernelsOf(FieldKernelPath::kPlain);
  const fr::realign::TapRow* taps = fr::realign::Taps();
  std::mt19937 random(13);
  for (FieldKernelPath path : AvailablePaths()) {
    const FieldKernels& kernels = KernelsOf(path);
    for (int phase = 0; phase < fr::realign::kPhases; ++phase) {
      for (int trial = 0; trial < 8; ++trial) {
        std::vector<std::vector<std::int16_t>> lines;
        std::vector<const std::int16_t*> rows;
        for (int r = 0; r < 8; ++r) lines.push_back(Samples(8, &random));
        for (const auto& line : lines) rows.push_back(line.data());
        // The two buffers start with different fills, so any of the 40 results that a path leaves
        // unwritten shows up as a mismatch.
        std::vector<std::int32_t> want(5 * 8, -1), got(5 * 8, -2);
        plain.resampleColumns(rows.data(), taps[phase], want.data());
        kernels.resampleColumns(rows.data(), taps[phase], got.data());
        EXPECT_EQ(want, got) << kernels.name << ", phase " << phase << ", trial " << trial;
      }
    }
  }
}

TEST(FieldKernels, PlaneSplitGivesThePlainPlanesAtEveryLength) {
  PathGuard guard;
  const FieldKernels& plain = KernelsOf(FieldKernelPath::kPlain);
  std::mt19937 random(17);
  std::uniform_int_distribution<int> byte(0, 255);
  for (FieldKernelPath path : AvailablePaths()) {
    const FieldKernels& kernels = KernelsOf(path);
    for (std::uint32_t count = 0; count <= 70; ++count) {
      // Exactly three bytes per pixel with no padding, so a kernel may not read past the last
      // pixel. At count 0 the line is empty and its pointer may be null.
      std::vector<std::uint8_t> line(3 * count);
      for (auto& v : line) v = static_cast<std::uint8_t>(byte(random));
      // One sample past the count in each plane, which stays as it was.
      std::vector<std::int16_t> want[3], got[3];
      for (int c = 0; c < 3; ++c) {
        // -1 cannot come from a byte, so a write past the count changes the spare sample visibly.
        want[c].assign(count + 1, -1);
        got[c].assign(count + 1, -1);
      }
      plain.splitPlanes(line.data(), count, want[0].data(), want[1].data(), want[2].data());
      kernels.splitPlanes(line.data(), count, got[0].data(), got[1].data(), got[2].data());
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(want[c], got[c]) << kernels.name << ", " << count << " pixels, channel " << c;
      }
    }
  }
}

// The field of a scanned page, knot by knot, and the tiles with evidence.
struct Estimated {
  // Row by row: knot k is row k / KnotColumns(), column k % KnotColumns().
  std::vector<fr::realign::Knot> knots;
  unsigned tiles = 0;
};

// Runs one estimator over a tightly packed page of three bytes per pixel, with whichever kernel
// path is selected at the time. Lines go in from top to bottom, and the field is asked for after
// the last one. The knots are copied out because the estimator ends with this function.
Estimated EstimateOn(const std::vector<unsigned char>& page, unsigned dpi, std::uint32_t width,
                     std::uint32_t height) {
  fr::realign::FieldEstimator estimator(dpi, width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    estimator.AddLine(page.data() + std::size_t{y} * width * 3);
  }
  Estimated e;
  const fr::realign::ShiftField& field = estimator.Field();
  for (std::uint32_t r = 0; r < field.KnotRows(); ++r) {
    for (std::uint32_t c = 0; c < field.KnotColumns(); ++c) e.knots.push_back(field.At(r, c));
  }
  e.tiles = estimator.TilesWithEvidence();
  return e;
}

TEST(FieldKernels, EveryPathGivesThePlainFieldOnScannedPages) {
  PathGuard guard;
  struct Case {
    unsigned dpi;
    samplegen::Paper paper;
    double redDx, blueDy;
  };
  // Tiles from 32 x 16 (the least) to 150 x 60 pixels; tinted paper for
  // coloured edges, which count less.
  const Case cases[] = {{150, samplegen::Paper::kWhite, 1.3, -0.7},
                        {300, samplegen::Paper::kTinted, -2.4, 1.6},
                        {600, samplegen::Paper::kWhite, 0.6, 2.9}};
  for (const Case& c : cases) {
    const samplegen::TruthScene scene = samplegen::DrawTruthScene(c.dpi, c.paper);
    samplegen::ScannerModel model;
    model.red.dx = c.redDx;
    model.red.edgeDx = 0.4;
    model.blue.dy = c.blueDy;
    model.blue.driftDy = 0.5;
    const std::vector<unsigned char> page = samplegen::ScanTruthScene(scene, model);
    // The whole width, and a width that ends inside a tile.
    for (const std::uint32_t width : {scene.width, scene.width - 37}) {
      // The estimator gets no stride, only a pointer to each line, and EstimateOn steps by width *
      // 3. The narrower page is therefore repacked line by line, dropping the last 37 pixels of
      // each.
      std::vector<unsigned char> cut(std::size_t{width} * scene.height * 3);
      for (std::uint32_t y = 0; y < scene.height; ++y) {
        std::copy_n(page.data() + std::size_t{y} * scene.width * 3, std::size_t{width} * 3,
                    cut.data() + std::size_t{y} * width * 3);
      }
      // Selected again for every width, because the loop below leaves the last available path in
      // force.
      ASSERT_TRUE(fr::realign::SelectFieldKernelPath(FieldKernelPath::kPlain));
      const Estimated want = EstimateOn(cut, c.dpi, width, scene.height);
      // Without evidence in any tile the paths could agree on an empty field and the comparison
      // would prove nothing.
      EXPECT_GT(want.tiles, 0u) << c.dpi << " DPI";
      for (FieldKernelPath path : AvailablePaths()) {
        ASSERT_TRUE(fr::realign::SelectFieldKernelPath(path));
        const Estimated got = EstimateOn(cut, c.dpi, width, scene.height);
        EXPECT_EQ(want.tiles, got.tiles) << c.dpi << " DPI, width " << width;
        // ASSERT rather than EXPECT, since the loop indexes both lists by the size of the first.
        ASSERT_EQ(want.knots.size(), got.knots.size());
        for (std::size_t k = 0; k < want.knots.size(); ++k) {
          const fr::realign::Knot &a = want.knots[k], &b = got.knots[k];
          // Exact equality of all four shifts: if the kernels return the same integer sums,
          // everything computed from them must match too.
          EXPECT_TRUE(a.redDx == b.redDx && a.redDy == b.redDy && a.blueDx == b.blueDx &&
                      a.blueDy == b.blueDy)
              << fr::realign::ActiveFieldKernels().name << ", " << c.dpi << " DPI, width " << width
              << ", knot " << k;
        }
      }
    }
  }
}

}  // namespace
