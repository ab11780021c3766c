// FilterApplyTest.cpp: Apply's checks, stages and their trace lines, size
// queries, output accounting and working storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "tests/engine/FailingAllocator.h"
#include "tests/engine/RecordingLogger.h"
#include "tests/engine/TestFilter.h"

namespace {

using Lines = std::vector<std::string>;

const char* const kBadSource = "CImageFringeRemoval::Apply: bad source!";
const char* const kStartFirst = "CImageFringeRemoval::Apply: start fsFirst";
const char* const kStartMiddle = "CImageFringeRemoval::Apply: start fsMiddle";
const char* const kStartLast = "CImageFringeRemoval::Apply: start fsLast";
const char* const kNullSource = "CImageFringeRemoval::Apply: source is NULL, nSourceHeight --> 0";

// The number of allocations that filtering an image of this height makes:
// the first that may fail without the run throwing, less one.
// REQUIRES: height a multiple of 4.
unsigned int allocationsFor(unsigned int dpi, unsigned int height) {
  TestImage image(40, height, 120, 0);
  for (unsigned int y = 0; y < height; ++y) {
    for (unsigned int x = 0; x < 40; ++x) {  // dark strokes with reddish fringes
      const unsigned int k = (x + y / 7) % 8;
      image.setPixel(x, y,
                     k < 2    ? RGB{40, 40, 40}
                     : k == 2 ? RGB{200, 60, 60}
                              : RGB{250, 250, 250});
    }
  }
  for (unsigned int nth = 1;; ++nth) {
    TestFilter filter;
    filter.Create(dpi, 1);
    TestImage out(40, height, 120, 0);
    clearTraceLines();
    failAllocation(nth);
    try {
      // Four strips whatever the height, so that the trace lines (which the
      // recording logger stores) are the same.
      unsigned long at = 0;
      const unsigned int strip = height / 4;
      for (unsigned int y = 0; y < height; y += strip) {
        at += filter.Apply(40, strip, 24, image.line(y), fsMiddle, out.line(0) + at);
      }
      filter.Apply(40, 0, 24, nullptr, fsLast, out.line(0) + at);
      failAllocation(0);
      return nth - 1;
    } catch (const std::bad_alloc&) {
      failAllocation(0);
    }
  }
}

// Every refused call: 0xFFFFFFFF, one trace line, nothing written, no
// state changed.
TEST(FilterApply, RefusedCalls) {
  unsigned char source[64 * 3] = {};
  struct Case {
    const char* what;
    unsigned int createDpi;  // 0: no Create
    unsigned int padding;
    unsigned long width, height;
    unsigned int bpp;
    bool withSource;
    FilterStage stage;
    const char* trace;
  } cases[] = {
      {"32 bpp", 300, 1, 4, 2, 32, true, fsMiddle,
       "CImageFringeRemoval::Apply: use fringe removal with 24 bpp image only!"},
      {"32 bpp, zero width, no source", 300, 1, 0, 0, 32, false, fsLast,
       "CImageFringeRemoval::Apply: use fringe removal with 24 bpp image only!"},
      {"fsMiddle, 0 lines", 300, 1, 4, 0, 24, true, fsMiddle, kBadSource},
      {"fsMiddle, no source", 300, 1, 4, 2, 24, false, fsMiddle, kBadSource},
      {"fsFirst, no source", 300, 1, 4, 2, 24, false, fsFirst, kBadSource},
      {"zero width, fsFirst", 300, 1, 0, 2, 24, true, fsFirst, kBadSource},
      {"zero width, fsMiddle", 300, 1, 0, 2, 24, true, fsMiddle, kBadSource},
      {"zero width, fsLast", 300, 1, 0, 2, 24, true, fsLast, kBadSource},
      {"padding 0: line size 0", 300, 0, 4, 2, 24, true, fsMiddle, kBadSource},
      {"width * 24 wraps 32 bits", 300, 1, 0x0AAAAAABul, 2, 24, true, fsMiddle, kBadSource},
      {"no Create", 0, 1, 4, 2, 24, true, fsMiddle,
       "CImageFringeRemoval::Apply: Create was not called!"},
  };
  for (const Case& c : cases) {
    TestFilter filter;
    if (c.createDpi != 0) filter.Create(c.createDpi, c.padding);
    const unsigned int inputs = filter.InputLines;
    std::vector<unsigned char> destination(256, 0x5A);
    clearTraceLines();
    EXPECT_EQ(filter.Apply(c.width, c.height, c.bpp, c.withSource ? source : nullptr, c.stage,
                           destination.data()),
              kRefused)
        << c.what;
    EXPECT_EQ(traceLines(), Lines{c.trace}) << c.what;
    EXPECT_EQ(destination, std::vector<unsigned char>(256, 0x5A)) << c.what;
    EXPECT_EQ(filter.InputLines, inputs) << c.what;
    EXPECT_FALSE(filter.YIQLines.isValid()) << c.what;
  }
}

// The line buffers are sized by the image's first strip: a later strip of
// another width is refused; fsFirst starts a new image of any width.
TEST(FilterApply, WidthChangeWithinAnImageIsRefused) {
  TestFilter filter;
  filter.Create(300, 1);
  TestImage narrow = neutralImage(6, 8, 18), wide = neutralImage(9, 8, 27);
  TestImage out(9, 8, 27, 0);
  ASSERT_EQ(filter.Apply(6, 4, 24, narrow.line(0), fsMiddle, out.line(0)), 2u * 18);
  clearTraceLines();
  EXPECT_EQ(filter.Apply(9, 4, 24, wide.line(0), fsMiddle, out.line(0)), kRefused);
  EXPECT_EQ(filter.Apply(9, 0, 24, nullptr, fsLast, out.line(0)), kRefused);
  EXPECT_EQ(traceLines(), (Lines{kBadSource, kBadSource}));
  EXPECT_EQ(filter.InputLines, 4u);
  // A refused fsFirst keeps the image that runs.
  EXPECT_EQ(filter.Apply(0x0AAAAAABul, 8, 24, wide.line(0), fsFirst, out.line(0)), kRefused);
  EXPECT_TRUE(filter.RGBLines.isValid());
  EXPECT_EQ(filter.Apply(9, 8, 24, wide.line(0), fsFirst, out.line(0)), 6u * 27);
  EXPECT_EQ(filter.Apply(9, 0, 24, nullptr, fsLast, out.line(6)), 2u * 27);
  EXPECT_EQ(out.bytes, wide.bytes);
}

TEST(FilterApply, StripsAt200DpiReleaseLinesOneBehind) {
  TestFilter filter;
  filter.Create(200, 1);
  TestImage image = neutralImage(7, 10, 21);
  TestImage out(7, 10, 21, 0);
  clearTraceLines();
  EXPECT_EQ(filter.Apply(7, 10, 24, image.line(0), fsMiddle, out.line(0)), 9u * 21);
  EXPECT_EQ(traceLines(), Lines{kStartMiddle});
  EXPECT_EQ(out.line(9)[0], 0);  // the last line is held back
  clearTraceLines();
  EXPECT_EQ(filter.Apply(7, 0, 24, nullptr, fsLast, out.line(9)), 21u);
  EXPECT_EQ(traceLines(), (Lines{kStartLast, kNullSource}));
  EXPECT_EQ(out.bytes, image.bytes);
  EXPECT_EQ(filter.InputLines, 10u);  // fsLast keeps the counts...
  EXPECT_EQ(filter.OutputLines, 10u);
  EXPECT_FALSE(filter.YIQLines.isValid());  // ...and frees the storage
  EXPECT_FALSE(filter.RGBLines.isValid());
  EXPECT_EQ(filter.SamplePointers.Items, nullptr);
}

TEST(FilterApply, ImageShorterThanTheWindowComesOutWhole) {
  TestFilter filter;
  filter.Create(600, 1);
  TestImage image(12, 3, 36, 0);
  for (unsigned int y = 0; y < 3; ++y) {
    for (unsigned int x = 0; x < 12; ++x)
      image.setPixel(x, y, x % 2 ? RGB{200, 60, 60} : RGB{40, 40, 40});
  }
  TestImage out(12, 3, 36, 0x11);
  EXPECT_EQ(filter.Apply(12, 3, 24, image.line(0), fsMiddle, out.line(0)), 0u);
  EXPECT_EQ(filter.Apply(12, 0, 24, nullptr, fsLast, out.line(0)), 3u * 36);
  EXPECT_EQ(out.bytes, image.bytes);
}

TEST(FilterApply, SizeQueriesAnswerWithoutWriting) {
  TestFilter filter;
  filter.Create(600, 1);
  TestImage image = neutralImage(10, 10, 30);
  clearTraceLines();
  EXPECT_EQ(filter.Apply(10, 10, 24, image.line(0), fsMiddle, nullptr), 6u * 30);
  EXPECT_TRUE(traceLines().empty());
  EXPECT_EQ(filter.InputLines, 0u);
  TestImage out(10, 10, 30, 0x77);
  EXPECT_EQ(filter.Apply(10, 10, 24, image.line(0), fsMiddle, out.line(0)), 6u * 30);
  EXPECT_EQ(out.line(6)[0], 0x77);
  EXPECT_EQ(filter.Apply(10, 0, 24, nullptr, fsLast, nullptr), 4u * 30);
  // A query with fsFirst restarts the image before it answers.
  clearTraceLines();
  EXPECT_EQ(filter.Apply(10, 3, 24, image.line(0), fsFirst, nullptr), 0u);
  EXPECT_EQ(traceLines(), Lines{kStartFirst});
  EXPECT_EQ(filter.InputLines, 0u);
  EXPECT_EQ(filter.OutputLines, 0u);
}

TEST(FilterApply, StagesAndTheirTraceLines) {
  TestFilter filter;
  filter.Create(300, 1);
  TestImage image = neutralImage(10, 6, 30);
  TestImage out(10, 6, 30, 0x33);
  clearTraceLines();
  EXPECT_EQ(filter.Apply(10, 6, 24, image.line(0), fsFirst, out.line(0)), 4u * 30);
  EXPECT_EQ(traceLines(), (Lines{kStartFirst, kStartMiddle}));
  // An unknown stage runs the checks and set-up, then writes nothing.
  clearTraceLines();
  EXPECT_EQ(filter.Apply(10, 6, 24, image.line(0), static_cast<FilterStage>(3), out.line(4)), 0u);
  EXPECT_TRUE(traceLines().empty());
  EXPECT_EQ(out.line(4)[0], 0x33);
  EXPECT_EQ(filter.InputLines, 6u);
  // fsLast with a source takes the strip, then flushes.
  EXPECT_EQ(filter.Apply(10, 0, 24, image.line(0), fsLast, out.line(4)), 2u * 30);
  EXPECT_EQ(out.bytes, image.bytes);
}

// calcOutputHeight for every side of its thresholds, at HalfMask 4.
TEST(FilterApply, CalcOutputHeight) {
  TestFilter filter;
  filter.Create(600, 1);
  struct Case {
    unsigned int inputs;
    unsigned long height;
    FilterStage stage;
    unsigned long lines;
  } cases[] = {
      {0, 3, fsMiddle, 0},
      {0, 4, fsMiddle, 0},
      {0, 5, fsMiddle, 1},
      {2, 3, fsMiddle, 1},
      {4, 3, fsFirst, 3},
      {5, 3, fsMiddle, 3},
      {0, 3, fsLast, 3},
      {3, 2, fsLast, 5},
      {4, 0, fsLast, 4},
      {9, 2, fsLast, 6},
      {9, 2, static_cast<FilterStage>(3), 0},
  };
  for (const Case& c : cases) {
    filter.InputLines = c.inputs;
    EXPECT_EQ(filter.calcOutputHeight(c.height, c.stage), c.lines)
        << c.inputs << " " << c.height << " " << c.stage;
  }
}

// Of each destination line only width * 3 bytes are written.
TEST(FilterApply, FillBytesOfDestinationLinesKeepTheirContents) {
  TestFilter filter;
  filter.Create(200, 4);  // 5 pixels: 15 bytes in a line of 16
  TestImage image = neutralImage(5, 4, 16);
  TestImage out(5, 4, 16, 0xC3);
  unsigned long total = filter.Apply(5, 4, 24, image.line(0), fsMiddle, out.line(0));
  total += filter.Apply(5, 0, 24, nullptr, fsLast, out.line(0) + total);
  EXPECT_EQ(total, 4u * 16);
  for (unsigned int y = 0; y < 4; ++y) {
    EXPECT_EQ(std::memcmp(out.line(y), image.line(y), 15), 0);
    EXPECT_EQ(out.line(y)[15], 0xC3);
  }
}

// A new image started with fsFirst must not find the lines of an image
// that was abandoned without fsLast: they would come out as its first lines
// and overrun a destination sized by the query.
TEST(FilterApply, FsFirstDropsTheLinesOfAnAbandonedImage) {
  TestFilter filter;
  filter.Create(600, 1);
  TestImage abandoned(10, 12, 30, 0x10), image = neutralImage(10, 6, 30);
  TestImage scratch(10, 12, 30, 0);
  filter.Apply(10, 12, 24, abandoned.line(0), fsMiddle, scratch.line(0));
  TestImage out(10, 6, 30, 0x99);
  ASSERT_EQ(filter.Apply(10, 6, 24, image.line(0), fsFirst, nullptr), 2u * 30);
  ASSERT_EQ(filter.Apply(10, 6, 24, image.line(0), fsFirst, out.line(0)), 2u * 30);
  ASSERT_EQ(filter.Apply(10, 0, 24, nullptr, fsLast, out.line(2)), 4u * 30);
  EXPECT_EQ(out.bytes, image.bytes);
}

// An allocation failure leaves Apply with std::bad_alloc and no trace
// line; a later call completes the storage and filters as usual.
TEST(FilterApply, AllocationFailureIsRetried) {
  TestImage image = neutralImage(10, 8, 30);
  // The storage takes 8 allocations: two per line buffer, one per vector.
  for (unsigned int nth = 1; nth <= 8; ++nth) {
    TestFilter filter;
    filter.Create(300, 1);
    TestImage out(10, 8, 30, 0);
    clearTraceLines();
    EXPECT_THROW(
        (failAllocation(nth), filter.Apply(10, 8, 24, image.line(0), fsMiddle, out.line(0))),
        std::bad_alloc)
        << nth;
    failAllocation(0);
    EXPECT_TRUE(traceLines().empty()) << nth;
    EXPECT_EQ(filter.InputLines, 0u);
    unsigned long total = filter.Apply(10, 8, 24, image.line(0), fsMiddle, out.line(0));
    total += filter.Apply(10, 0, 24, nullptr, fsLast, out.line(0) + total);
    EXPECT_EQ(total, 8u * 30) << nth;
    EXPECT_EQ(out.bytes, image.bytes) << nth;
  }
}

// Working storage depends on the width and the resolution, never on the
// height: nothing is allocated per line, strip or pixel.
TEST(FilterApply, AllocationsDoNotGrowWithTheHeight) {
  for (unsigned int dpi : {200u, 300u, 600u}) {
    clearTraceLines();
    const unsigned int shortImage = allocationsFor(dpi, 20);
    EXPECT_EQ(allocationsFor(dpi, 400), shortImage) << dpi;
  }
}

TEST(FilterApply, ProcessBorderWritesOnlyAPartialWindowsMiddleLine) {
  TestFilter filter;
  filter.Create(200, 1);
  TestImage image = neutralImage(4, 3, 12);
  TestImage out(4, 1, 12, 0x44);
  filter.Apply(4, 1, 24, image.line(0), fsMiddle, out.line(0));  // middle line empty
  EXPECT_FALSE(filter.processBorder(nullptr, out.line(0), 4));
  filter.Apply(4, 1, 24, image.line(1), fsMiddle, out.line(0));  // writes line 0
  std::fill(out.bytes.begin(), out.bytes.end(), 0x44);
  const unsigned int written = filter.OutputLines;
  filter.YIQLines.pushLine(nullptr, 4);  // window not full, middle holds line 1
  EXPECT_TRUE(filter.processBorder(nullptr, out.line(0), 4));
  EXPECT_EQ(filter.OutputLines, written + 1);
  EXPECT_EQ(std::memcmp(out.line(0), image.line(1), 12), 0);

  TestFilter full;
  full.Create(200, 1);
  TestImage three(4, 3, 12, 0);
  full.Apply(4, 3, 24, image.line(0), fsMiddle, three.line(0));  // window full
  std::vector<unsigned char> untouched(12, 0x44);
  EXPECT_FALSE(full.processBorder(nullptr, untouched.data(), 4));
  EXPECT_EQ(untouched, std::vector<unsigned char>(12, 0x44));
}

}  // namespace
