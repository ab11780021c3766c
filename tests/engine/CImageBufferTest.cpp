// CImageBufferTest.cpp: the engine's line container: counts and positions
// of the pushes, and sizes that would wrap.
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <vector>

#include "tests/engine/FailingAllocator.h"
#include "tests/engine/TestFilter.h"

namespace {

// Fills a line of w pixels with the value v in every byte.
std::vector<RGB> lineOf(unsigned int w, unsigned char v) {
  return std::vector<RGB>(w, RGB{v, v, v});
}

TEST(CImageBuffer, CountsAndPositionsFollowThePushes) {
  CImageFringeRemoval::CImageBuffer<RGB> buffer;
  ASSERT_TRUE(buffer.create(4, 3));
  const std::set<RGB*> storage(buffer.Lines.Items, buffer.Lines.Items + 3);
  for (unsigned int k = 0; k < 3; ++k) EXPECT_EQ(buffer[k], buffer.Pixels.Items + 4 * k);

  const auto l1 = lineOf(4, 1), l2 = lineOf(4, 2), l3 = lineOf(4, 3);
  buffer.pushLine(l1.data(), 4);
  buffer.pushLine(l2.data(), 4);
  EXPECT_FALSE(buffer.bufferFull());
  EXPECT_FALSE(buffer.lineEmpty(1));
  EXPECT_EQ(buffer[1][0].r, 1);
  EXPECT_EQ(buffer[2][0].r, 2);
  buffer.pushLine(l3.data(), 4);
  EXPECT_TRUE(buffer.bufferFull());
  buffer.pushLine(nullptr, 4);
  EXPECT_FALSE(buffer.bufferFull());
  EXPECT_FALSE(buffer.lineEmpty(1));
  EXPECT_EQ(buffer[1][0].r, 3);
  EXPECT_TRUE(buffer.lineEmpty(0));
  buffer.pushLine(nullptr, 4);
  EXPECT_TRUE(buffer.lineEmpty(1));
  EXPECT_EQ(buffer.FilledLines, 3u);
  EXPECT_EQ(buffer.EmptyLines, 2u);
  // Scrolling permuted the line storage and moved no line.
  EXPECT_EQ(std::set<RGB*>(buffer.Lines.Items, buffer.Lines.Items + 3), storage);

  // create on a valid buffer starts over with zero counts.
  ASSERT_TRUE(buffer.create(2, 3));
  EXPECT_EQ(buffer.FilledLines, 0u);
  EXPECT_EQ(buffer.EmptyLines, 0u);
  EXPECT_TRUE(buffer.lineEmpty(0));
  EXPECT_TRUE(buffer.release());
  EXPECT_TRUE(buffer.release());
  EXPECT_FALSE(buffer.isValid());
}

TEST(CImageBuffer, PushesStoreAtMostOneLine) {
  CImageFringeRemoval::CImageBuffer<YIQ> buffer;
  ASSERT_TRUE(buffer.create(4, 2));
  const auto white = lineOf(8, 255);
  buffer.pushLine(white.data(), 2);  // short: the rest of the line is zero
  const YIQ* shortLine = buffer[1];
  EXPECT_EQ(shortLine[1].y, 255.0);
  EXPECT_EQ(shortLine[2].y, 0.0);
  EXPECT_EQ(shortLine[3].i, 0.0);
  EXPECT_EQ(shortLine[3].q, 0.0);
  buffer.pushLine(white.data(), 8);  // long: only Width elements are stored
  EXPECT_EQ(buffer[1][3].y, 255.0);
  EXPECT_EQ(buffer[0][2].y, 0.0);  // the other line is untouched
}

// width * height beyond 32 bits must fail rather than wrap to a small block
// that the pushes would overrun.
TEST(CImageBuffer, WrappingSizeFailsInsteadOfShrinking) {
  CImageFringeRemoval::CImageBuffer<RGB> buffer;
  EXPECT_THROW(buffer.create(0x10000u, 0x10000u), std::bad_alloc);
  EXPECT_FALSE(buffer.isValid());
  EXPECT_TRUE(buffer.create(3, 1));  // a later create works
}

}  // namespace
