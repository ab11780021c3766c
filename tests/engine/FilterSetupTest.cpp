// FilterSetupTest.cpp: construction, Create's settings and working storage,
// and the line size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/RecordingLogger.h"
#include "tests/engine/TestFilter.h"

namespace {

using Lines = std::vector<std::string>;

TEST(FilterSetup, ConstructionAndCreateChooseTheWindow) {
  TestFilter filter;
  EXPECT_EQ(filter.OutputLines, 0u);
  EXPECT_EQ(filter.InputLines, 0u);
  EXPECT_EQ(filter.Padding, 1u);
  EXPECT_EQ(filter.MaskSize, 0u);
  EXPECT_EQ(filter.HalfMask, 0u);
  EXPECT_EQ(filter.HitThreshold, 0u);
  EXPECT_EQ(filter.Incr, 0u);
  EXPECT_EQ(filter.GetBufferSize(), 0u);
  EXPECT_EQ(CImageFringeRemoval::c_nFringeTextThreshold, 10.0);

  // The rows sit on both sides of the steps at 300 and 600 DPI: 299 still gets the 3-line window
  // and 300 the 5-line one, 599 keeps 5 and 600 gets 9. 0 and 2400 show that the outer ranges have
  // no further limit there.
  struct Case {
    unsigned int dpi, mask, hits, incr;
  } cases[] = {{0, 3, 1, 1},   {299, 3, 1, 1}, {300, 5, 1, 2},
               {599, 5, 1, 2}, {600, 9, 5, 2}, {2400, 9, 5, 2}};
  // One filter serves all rows, so each Create must replace every setting the previous row left.
  for (const Case& c : cases) {
    // The trace check below compares the whole list, so lines from an earlier row would fail it.
    clearTraceLines();
    filter.Create(c.dpi, 4);
    EXPECT_EQ(filter.MaskSize, c.mask) << c.dpi;
    // Integer division gives the lines on each side of the middle one: 3, 5 and 9 give 1, 2 and 4.
    EXPECT_EQ(filter.HalfMask, c.mask / 2) << c.dpi;
    EXPECT_EQ(filter.HitThreshold, c.hits) << c.dpi;
    EXPECT_EQ(filter.Incr, c.incr) << c.dpi;
    EXPECT_EQ(filter.Padding, 4u);
    EXPECT_EQ(filter.GetBufferSize(), c.mask);
    // The table that the tool reports from is the one that Create used.
    const CImageFringeRemoval::SWindowSettings window = CImageFringeRemoval::WindowForDPI(c.dpi);
    EXPECT_EQ(window.MaskSize, c.mask) << c.dpi;
    EXPECT_EQ(window.HitThreshold, c.hits) << c.dpi;
    EXPECT_EQ(window.Incr, c.incr) << c.dpi;
    EXPECT_EQ(traceLines(), Lines{"CImageFringeRemoval::Create: DPI=" + std::to_string(c.dpi) +
                                  ", MaskSize=" + std::to_string(c.mask) + ", HitThreshold=" +
                                  std::to_string(c.hits) + ", Incr=" + std::to_string(c.incr)});
  }
}

TEST(FilterSetup, CreateRestartsAndFreesTheWorkingStorage) {
  TestFilter filter;
  filter.Create(300, 1);
  TestImage image = neutralImage(8, 6, 24);
  TestImage out(8, 6, 24, 0);
  // No fsLast follows, because that stage would free the storage itself and leave Create nothing
  // to release.
  filter.Apply(8, 6, 24, image.line(0), fsMiddle, out.line(0));
  // Without live buffers and a nonzero count here, the checks after the second Create would pass
  // even if it reset nothing.
  ASSERT_TRUE(filter.YIQLines.isValid());
  ASSERT_EQ(filter.InputLines, 6u);
  filter.Create(600, 1);
  EXPECT_EQ(filter.InputLines, 0u);
  EXPECT_EQ(filter.OutputLines, 0u);
  EXPECT_FALSE(filter.YIQLines.isValid());
  EXPECT_FALSE(filter.RGBLines.isValid());
  EXPECT_EQ(filter.ChromaSamples.Items, nullptr);
  EXPECT_EQ(filter.ISamples.Items, nullptr);
  EXPECT_EQ(filter.QSamples.Items, nullptr);
  EXPECT_EQ(filter.SamplePointers.Items, nullptr);
}

// Sizes are in bytes: 431 pixels take 1293, which padding 4 raises to 1296, while 10 pixels at
// padding 2 stay at 30.
TEST(FilterSetup, CalcLineSize) {
  struct Case {
    unsigned int width, bpp, padding, size;
  } cases[] = {
      {10, 24, 1, 30}, {10, 24, 2, 30},    {10, 24, 3, 32},
      {10, 24, 4, 32}, {10, 24, 0, 0},                      // no padding value: no line
      {1, 24, 4, 4},   {431, 24, 4, 1296}, {5, 24, 2, 16},  // 15 bytes in a 16-byte stride
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calcLineSize(c.width, c.bpp, c.padding), c.size)
        << c.width << " " << c.bpp << " " << c.padding;
  }
}

}  // namespace
