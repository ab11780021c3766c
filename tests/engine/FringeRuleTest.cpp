// FringeRuleTest.cpp: the pixel rule on small fixtures: which pixels are
// corrected, to what, and which are copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/TestFilter.h"

namespace {

constexpr RGB kWhite{255, 255, 255};
constexpr RGB kDark{40, 40, 40};
constexpr RGB kReddish{200, 60, 60};  // luma 101.x, chroma 112.x: a candidate

// An image from rows of 'W' (white), 'D' (dark grey) and 'R' (reddish).
TestImage imageOf(const std::vector<std::string>& rows) {
  const auto w = static_cast<unsigned int>(rows[0].size());
  TestImage image(w, static_cast<unsigned int>(rows.size()), 3 * std::size_t{w}, 0);
  for (unsigned int y = 0; y < image.height; ++y) {
    for (unsigned int x = 0; x < w; ++x) {
      const char c = rows[y][x];
      image.setPixel(x, y, c == 'D' ? kDark : c == 'R' ? kReddish : kWhite);
    }
  }
  return image;
}

std::vector<std::string> repeat(const std::string& row, unsigned int lines) {
  return std::vector<std::string>(lines, row);
}

TestImage filtered(const TestImage& image, unsigned int dpi) {
  TestFilter filter;
  filter.Create(dpi, 1);
  TestImage out(image.width, image.height, image.stride, 0);
  const unsigned long first =
      filter.Apply(image.width, image.height, 24, image.line(0), fsMiddle, out.line(0));
  const unsigned long rest = filter.Apply(image.width, 0, 24, nullptr, fsLast, out.line(0) + first);
  EXPECT_EQ(first + rest, image.stride * image.height);
  return out;
}

using Pixels = std::set<std::pair<unsigned int, unsigned int>>;  // (x, y)

Pixels changedPixels(const TestImage& in, const TestImage& out) {
  Pixels changed;
  for (unsigned int y = 0; y < in.height; ++y) {
    for (unsigned int x = 0; x < in.width; ++x) {
      if (!(in.pixel(x, y) == out.pixel(x, y))) changed.insert({x, y});
    }
  }
  return changed;
}

bool neutral(const RGB& p) { return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) <= 2; }

TEST(FringeRule, WorkedExampleAt200Dpi) {
  const TestImage image = imageOf(repeat("WWDRWWW", 5));
  const TestImage out = filtered(image, 200);
  // Lines 0 and 4 are border lines; the reddish pixel of lines 1 to 3 sits
  // beside the dark stroke and becomes grey of its own luma.
  EXPECT_EQ(changedPixels(image, out), (Pixels{{3, 1}, {3, 2}, {3, 3}}));
  for (unsigned int y = 1; y <= 3; ++y) EXPECT_TRUE(out.pixel(3, y) == (RGB{101, 101, 101})) << y;
}

// Which pixels change for a fixture: every other pixel must be its source.
TEST(FringeRule, WhichPixelsAreCorrected) {
  struct Case {
    const char* what;
    unsigned int dpi;
    std::vector<std::string> rows;
    Pixels changed;
  } cases[] = {
      {"no dark stroke beside it: no hits", 200, repeat("WWWRWWW", 5), {}},
      {"dark stroke, step 2 at 300 DPI", 300, repeat("WWDDRWWW", 5), {{4, 2}}},
      {"4 of 9 coloured", 200, {"WDRRW", "WDRWW", "WDRWW"}, {{2, 1}}},
      {"5 of 9 coloured", 200, {"WDRRW", "WDRWW", "WDRRW"}, {}},
      {"12 of 25 coloured",
       600,
       {"DDDWRWRWR", "DDDWRWRWW", "DDDWRWRWR", "DDDWRWRWW", "DDDWRWRWW", "DDDWRWRWW", "DDDWRWRWW",
        "DDDWRWRWW", "DDDWRWRWW"},
       {{4, 4}}},
      {"13 of 25 coloured",
       600,
       {"DDDWRWRWR", "DDDWRWRWW", "DDDWRWRWR", "DDDWRWRWW", "DDDWRWRWR", "DDDWRWRWW", "DDDWRWRWW",
        "DDDWRWRWW", "DDDWRWRWW"},
       {}},
      {"fringe in the first column", 200, repeat("RDWWWWW", 5), {}},
      {"fringe in the last column", 200, repeat("WWWWWDR", 5), {}},
      {"fringe one column in", 200, repeat("WRDWWWW", 5), {{1, 1}, {1, 2}, {1, 3}}},
      {"fringe in the border columns at 600 DPI", 600, repeat("WWWRDDDWW", 9), {}},
      {"fewer lines than the window", 600, repeat("WWWWRDDDDWWWW", 8), {}},
      {"fewer columns than the window", 600, repeat("WWRDDDWW", 12), {}},
  };
  for (const Case& c : cases) {
    const TestImage image = imageOf(c.rows);
    const TestImage out = filtered(image, c.dpi);
    EXPECT_EQ(changedPixels(image, out), c.changed) << c.what;
    for (const auto& [x, y] : c.changed) {
      EXPECT_TRUE(neutral(out.pixel(x, y))) << c.what;
    }
  }
}

// An unchanged pixel is copied as its bytes, never through the YIQ round
// trip that turns (128, 128, 128) into (127, 127, 127).
TEST(FringeRule, NeutralImageComesBackByteForByte) {
  TestImage image(40, 12, 120, 0);
  for (unsigned int y = 0; y < 12; ++y) {
    for (unsigned int x = 0; x < 40; ++x) {
      const auto v = static_cast<unsigned char>(x % 2 ? 128 : (x * 31 + y * 17) % 256);
      image.setPixel(x, y, RGB{v, v, v});
    }
  }
  for (unsigned int dpi : {200u, 300u, 600u}) {
    EXPECT_EQ(filtered(image, dpi).bytes, image.bytes) << dpi;
  }
}

}  // namespace
