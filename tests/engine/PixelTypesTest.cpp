// PixelTypesTest.cpp: the YIQ conversions and the two line containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "tests/engine/FailingAllocator.h"
#include "tests/engine/TestFilter.h"

namespace {

YIQ toYiq(unsigned char r, unsigned char g, unsigned char b) {
  YIQ out;
  RGB::ToYIQ(r, g, b, &out.y, &out.i, &out.q);
  return out;
}

RGB toRgb(const YIQ& p) {
  RGB out;
  YIQ::ToRGB(p.y, p.i, p.q, &out.r, &out.g, &out.b);
  return out;
}

TEST(PixelConversion, RoundTripsOfKnownColours) {
  struct Case {
    RGB in;
    RGB back;
  } cases[] = {
      {{255, 255, 255}, {255, 255, 255}},
      {{128, 128, 128}, {127, 127, 127}},  // the matrices are not exact inverses
      {{255, 0, 0}, {254, 0, 0}},
      {{0, 0, 255}, {0, 0, 255}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const YIQ yiq = toYiq(c.in.r, c.in.g, c.in.b);
    EXPECT_TRUE(toRgb(yiq) == c.back) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
    // The conversion operators are the same functions.
    const YIQ viaOperator = c.in;
    EXPECT_EQ(std::memcmp(&viaOperator, &yiq, sizeof yiq), 0);
    EXPECT_TRUE(static_cast<RGB>(yiq) == c.back);
  }
  const YIQ white = toYiq(255, 255, 255);
  EXPECT_EQ(white.y, 255.0);
  EXPECT_LT(std::fabs(white.i), 1e-13);
  EXPECT_LT(std::fabs(white.q), 1e-13);
  EXPECT_LT(toYiq(128, 128, 128).y, 128.0);
}

TEST(PixelConversion, ToRgbClampsEachChannel) {
  // red = 10 - 47.8 < 0, green = 10 + 13.6, blue = 10 + 55.3.
  EXPECT_TRUE(toRgb(YIQ{10.0, -50.0, 0.0}) == (RGB{0, 23, 65}));
  // red = 250 + 19.12 > 255; blue = 250 - 22.12, truncated.
  EXPECT_TRUE(toRgb(YIQ{250.0, 20.0, 0.0}) == (RGB{255, 244, 227}));
}

// Every colour: the line conversion equals ToYIQ bit for bit, and a colour
// whose channels spread over 12 values or fewer is never a candidate, which
// the engine relies on to skip such pixels before reading their YIQ values;
// with a spread of 13 some are.
TEST(PixelConversion, LineConversionAndNeutralBoundOverAllColours) {
  std::vector<RGB> line(256);
  std::vector<YIQ> converted(256);
  int candidatesAt13 = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        line[b] = RGB{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                      static_cast<unsigned char>(b)};
      }
      RGB::ToYIQ(line.data(), 256, converted.data());
      for (int b = 0; b < 256; ++b) {
        const YIQ one = toYiq(line[b].r, line[b].g, line[b].b);
        ASSERT_EQ(std::memcmp(&one, &converted[b], sizeof one), 0) << r << "," << g << "," << b;
        const int spread = std::max({r, g, b}) - std::min({r, g, b});
        const bool candidate = one.y < 254.0 && std::fabs(one.i) + std::fabs(one.q) >=
                                                    CImageFringeRemoval::c_nFringeTextThreshold;
        if (spread <= 12) {
          ASSERT_FALSE(candidate) << r << "," << g << "," << b;
        }
        candidatesAt13 += spread == 13 && candidate;
      }
    }
  }
  EXPECT_GT(candidatesAt13, 0);
}

TEST(CVector, CreateReleaseAndOversizedRequests) {
  CImageFringeRemoval::CVector<double> v;
  EXPECT_EQ(v.Items, nullptr);
  ASSERT_NE(v.create(25), nullptr);
  v.release();
  v.release();  // harmless
  EXPECT_EQ(v.Items, nullptr);

  // n * sizeof(T) beyond 32 bits asks for the largest count instead of a
  // wrapped one, so the allocation fails.
  using Yiqs = CImageFringeRemoval::CVector<YIQ>;
  EXPECT_EQ(Yiqs::requestCount(178956970u), 178956970u);  // 4 294 967 280 bytes
  EXPECT_EQ(Yiqs::requestCount(178956971u), std::numeric_limits<std::size_t>::max() / sizeof(YIQ));
  Yiqs yiqs;
  yiqs.create(4);
  EXPECT_THROW(yiqs.create(178956971u), std::bad_alloc);
  EXPECT_EQ(yiqs.Items, nullptr);
}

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
