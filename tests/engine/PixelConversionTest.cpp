// PixelConversionTest.cpp: the YIQ conversions of pixels and of lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

}  // namespace
