// SamplePageTest.cpp: the synthetic page that the engine's tests, benchmark
// and example run on: deterministic, fringed along its text, and with a
// stamp and a rule that the filter leaves largely alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/CImageFringeRemoval.h"
#include "samplegen/SamplePage.h"
#include "testing/CommandStrips.h"

namespace {

samplegen::SamplePageParams params(unsigned int w, unsigned int h, unsigned int dpi,
                                   std::uint64_t seed) {
  samplegen::SamplePageParams p;
  p.width = w;
  p.height = h;
  p.dpi = dpi;
  p.seed = seed;
  return p;
}

double chromaAt(const std::vector<unsigned char>& px, std::size_t at) {
  double y, i, q;
  CImageFringeRemoval::SRGBTripple::ToYIQ(px[at], px[at + 1], px[at + 2], &y, &i, &q);
  return std::fabs(i) + std::fabs(q);
}

TEST(SamplePage, SameParametersGiveTheSameBytes) {
  const auto a = samplegen::makeSamplePage(params(300, 260, 300, 5));
  const auto b = samplegen::makeSamplePage(params(300, 260, 300, 5));
  const auto c = samplegen::makeSamplePage(params(300, 260, 300, 6));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_NE(a.pixels, c.pixels);
  EXPECT_EQ(a.stride, samplegen::defaultStride(300));
  EXPECT_EQ(a.stride, 900u);
  EXPECT_THROW(samplegen::makeSamplePage(params(10, 2, 300, 1), 29), std::invalid_argument);
}

TEST(SamplePage, A4Sizes) {
  const auto a300 = samplegen::a4Page(300), a600 = samplegen::a4Page(600);
  EXPECT_EQ(a300.width, 2480u);
  EXPECT_EQ(a300.height, 3508u);
  EXPECT_EQ(a600.width, 4960u);
  EXPECT_EQ(a600.height, 7016u);
}

TEST(SamplePage, RenderingLeavesFillBytesAlone) {
  const auto p = params(101, 90, 200, 3);
  const std::size_t stride = 3 * 101 + 9;
  std::vector<unsigned char> pixels(stride * 90, 0x3C);
  samplegen::renderSamplePage(p, pixels.data(), stride);
  for (unsigned int y = 0; y < 90; ++y) {
    for (std::size_t k = 303; k < stride; ++k) ASSERT_EQ(pixels[y * stride + k], 0x3C);
  }
}

// At each resolution: the text carries colour fringes that the filter
// corrects, and the stamp and the rule come through largely unchanged.
TEST(SamplePage, FringesAreCorrectedAndColouredElementsSurvive) {
  for (unsigned int dpi : {200u, 300u, 600u}) {
    const auto page = samplegen::makeSamplePage(params(5 * dpi / 2, 3 * dpi, dpi, 11));
    const auto& layout = page.layout;
    ASSERT_FALSE(layout.stamp.empty()) << dpi;
    ASSERT_FALSE(layout.rule.empty()) << dpi;
    CImageFringeRemoval filter;
    filter.Create(dpi, static_cast<unsigned int>(page.stride - 3 * page.params.width + 1));
    std::vector<unsigned char> out(page.pixels.size());
    ASSERT_EQ(reference::filterInCommandStrips(filter, page.params.width, page.params.height,
                                               page.pixels.data(), page.stride, out.data()),
              page.pixels.size());

    std::size_t fringes = 0, corrected = 0;
    const auto inside = [](const samplegen::PageRect& r, unsigned int x, unsigned int y) {
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    };
    std::size_t coloured[2] = {0, 0}, kept[2] = {0, 0};  // stamp, rule
    for (unsigned int y = 0; y < page.params.height; ++y) {
      for (unsigned int x = 0; x < page.params.width; ++x) {
        const std::size_t at = y * page.stride + 3 * std::size_t{x};
        const bool same = std::equal(&out[at], &out[at] + 3, &page.pixels[at]);
        const bool colouredHere = chromaAt(page.pixels, at) >= 10.0;
        if (inside(layout.text, x, y) && !inside(layout.stamp, x, y) &&
            !inside(layout.rule, x, y)) {
          fringes += colouredHere;
          corrected += !same;
        }
        for (int e = 0; e < 2; ++e) {
          if (colouredHere && inside(e == 0 ? layout.stamp : layout.rule, x, y)) {
            ++coloured[e];
            kept[e] += same;
          }
        }
      }
    }
    EXPECT_GT(fringes, 1000u) << dpi;
    // The 3 x 3 window of 200 DPI sees two-pixel fringes as mostly coloured
    // and leaves most of them; the wider windows correct about half.
    EXPECT_GT(corrected, fringes / (dpi < 300 ? 20 : 3)) << dpi;
    for (int e = 0; e < 2; ++e) {
      ASSERT_GT(coloured[e], 100u) << dpi << " element " << e;
      EXPECT_GT(kept[e], coloured[e] * 9 / 10) << dpi << " element " << e;
    }
  }
}

}  // namespace
