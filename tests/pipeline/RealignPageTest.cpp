// RealignPageTest.cpp: the realigning page through the page filter. Its
// output, mask, corrected count and field must be those of one filter over
// the whole page, for every band height, chunk, strip height and pool, for
// 8-bit and 16-bit pages, with the field estimated or the shifts given.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/MemoryImage.h"
#include "pipeline/PageFilter.h"
#include "pipeline/RealignPage.h"
#include "pipeline/WorkPool.h"
#include "realign/CImageFringeRealign.h"
#include "samplegen/TruthPage.h"
#include "tests/pipeline/AddressLimit.h"

namespace {

using fr::codecs::MemoryPage;
using fr::codecs::MemoryReader;
using fr::codecs::MemoryWriter;
using fr::codecs::PageInfo;
using fr::codecs::PixelMode;
using fr::pipeline::Failure;
using fr::pipeline::FilterConfig;
using fr::pipeline::FilterMode;
using fr::pipeline::Outcome;
using fr::pipeline::PageIo;
using fr::pipeline::PageStats;
using fr::pipeline::WorkPool;

constexpr unsigned kDpi = 200;

// A tall scan with drift down the page and a lens toward the edges, so that
// the field varies and the estimate streams well ahead of the filter.
MemoryPage DriftingScan() {
  samplegen::TallPage layout;
  layout.copies = 2;
  const samplegen::TruthScene scene = samplegen::DrawTallTruthScene(kDpi, layout);
  samplegen::ScannerModel m;
  m.red.dy = 0.3;
  m.red.driftDy = 1.7;
  m.red.edgeDx = 0.5;
  m.blue.dx = -0.4;
  m.blue.driftDy = -1.2;
  MemoryPage page;
  page.info.width = scene.width;
  page.info.height = scene.height;
  page.info.mode = PixelMode::kRgb;
  page.lines = samplegen::ScanTruthScene(scene, m);
  return page;
}

// The same page at 16 bits a sample (v * 257, the machine's byte order).
MemoryPage Widened(const MemoryPage& page) {
  MemoryPage wide = page;
  wide.info.mode = PixelMode::kRgb16;
  wide.lines.resize(page.lines.size() * 2);
  for (std::size_t k = 0; k < page.lines.size(); ++k) {
    const std::uint16_t v = static_cast<std::uint16_t>(page.lines[k] * 257);
    std::memcpy(wide.lines.data() + 2 * k, &v, 2);
  }
  return wide;
}

struct PageRun {
  Outcome outcome = Outcome::kFailed;
  Failure failure;
  PageStats stats;
  MemoryWriter out, mask;
};

void Realign(const MemoryPage& page, const FilterConfig& config, WorkPool* pool, PageRun* r) {
  MemoryReader reader({page});
  PageInfo info, maskInfo = page.info;
  maskInfo.mode = PixelMode::kBilevel;
  maskInfo.minIsWhite = true;
  std::string note, error;
  reader.StartPage(0, &info, &error);
  r->out.StartPage(info, &note, &error);
  r->mask.StartPage(maskInfo, &note, &error);
  PageIo io;
  io.reader = &reader;
  io.writer = &r->out;
  io.mask = &r->mask;
  r->outcome = fr::pipeline::FilterRgbPage(info, io, config, pool, &r->stats, &r->failure);
}

FilterConfig RealignConfig(bool given) {
  FilterConfig config;
  config.mode = FilterMode::kRealign;
  config.dpi = kDpi;
  config.shiftGiven = given;
  if (given) {
    std::string error;
    EXPECT_TRUE(fr::pipeline::ParseShift("R:0.5,1.25;B:-1,-0.75", &config.shift, &error));
  }
  return config;
}

TEST(RealignPage, EveryBandStripAndPoolGivesTheOneFilterOutput) {
  const MemoryPage narrow = DriftingScan();
  WorkPool one(1), four(4);
  for (const bool wide : {false, true}) {
    const MemoryPage page = wide ? Widened(narrow) : narrow;
    for (const bool given : {false, true}) {
      // One filter over the page, read in one strip on this thread.
      FilterConfig config = RealignConfig(given);
      config.stripLines = page.info.height;
      PageRun expected;
      Realign(page, config, nullptr, &expected);
      ASSERT_EQ(expected.outcome, Outcome::kDone) << expected.failure.reason;
      ASSERT_NE(expected.out.pages[0].lines, page.lines) << "the scan must have fringes";
      {
        // The mask and the count are the pixels whose bytes changed.
        const std::size_t pixel = wide ? 6 : 3, w = page.info.width, maskLine = (w + 7) / 8;
        const std::vector<unsigned char>& o = expected.out.pages[0].lines;
        const std::vector<unsigned char>& m = expected.mask.pages[0].lines;
        std::uint64_t changed = 0, wrongBits = 0;
        for (std::size_t y = 0; y < page.info.height; ++y) {
          for (std::size_t x = 0; x < w; ++x) {
            const std::size_t at = (y * w + x) * pixel;
            const bool differs = std::memcmp(&o[at], &page.lines[at], pixel) != 0;
            const bool marked = (m[y * maskLine + x / 8] & (0x80u >> (x % 8))) != 0;
            changed += differs ? 1 : 0;
            wrongBits += differs != marked ? 1 : 0;
          }
        }
        EXPECT_EQ(changed, expected.stats.pixelsCorrected);
        EXPECT_EQ(wrongBits, 0u);
      }
      if (!given) {
        ASSERT_GT(expected.stats.field.tiles, 0u);
      }
      const std::string field = fr::pipeline::DescribeField(expected.stats.field);
      for (unsigned bandLines : {0u, 1u, 13u, 64u, 5000u}) {
        for (unsigned inFlight : {1u, 3u}) {
          for (unsigned strip : {1u, 7u, 64u}) {
            for (WorkPool* pool : {&one, &four}) {
              SCOPED_TRACE(std::string(wide ? "16-bit" : "8-bit") +
                           (given ? ", given" : ", estimated") + ", bands of " +
                           std::to_string(bandLines) + ", " + std::to_string(inFlight) +
                           " in flight, strip " + std::to_string(strip) + ", workers " +
                           std::to_string(pool->Workers()));
              FilterConfig c = RealignConfig(given);
              c.bandLines = bandLines;
              c.bandsPerChunk = inFlight;
              c.stripLines = strip;
              PageRun r;
              Realign(page, c, pool, &r);
              ASSERT_EQ(r.outcome, Outcome::kDone) << r.failure.reason;
              ASSERT_TRUE(r.out.pages[0].lines == expected.out.pages[0].lines);
              ASSERT_TRUE(r.mask.pages[0].lines == expected.mask.pages[0].lines);
              ASSERT_EQ(r.stats.pixelsCorrected, expected.stats.pixelsCorrected);
              ASSERT_EQ(fr::pipeline::DescribeField(r.stats.field), field);
              ASSERT_EQ(fr::pipeline::DescribeShifts(r.stats.shifts),
                        fr::pipeline::DescribeShifts(expected.stats.shifts));
            }
          }
        }
      }
      if (wide) continue;
      // The page held in memory: the whole estimate, then every band at once.
      const std::uint32_t w = page.info.width, h = page.info.height;
      for (unsigned bandLines : {0u, 1u, 13u, 5000u}) {
        FilterConfig c = RealignConfig(given);
        c.bandLines = bandLines;
        std::vector<unsigned char> out(page.lines.size()), mask(std::size_t{(w + 7) / 8} * h);
        PageStats stats;
        Failure failure;
        ASSERT_EQ(fr::pipeline::FilterRgbInMemory(page.lines.data(), out.data(), mask.data(), w, h,
                                                  c, &four, &stats, &failure),
                  Outcome::kDone)
            << failure.reason;
        EXPECT_TRUE(out == expected.out.pages[0].lines) << "in memory, bands of " << bandLines;
        EXPECT_TRUE(mask == expected.mask.pages[0].lines) << "in memory, bands of " << bandLines;
        EXPECT_EQ(stats.pixelsCorrected, expected.stats.pixelsCorrected);
        EXPECT_EQ(fr::pipeline::DescribeField(stats.field), field);
      }
    }
  }
}

// The exported class over the same page held in padded lines, in strips of
// any height: the tool's bytes, the padding left as it was.
TEST(RealignPage, ExportedClassGivesTheToolOutputInEveryStrip) {
  const MemoryPage page = DriftingScan();
  PageRun expected;
  FilterConfig config = RealignConfig(false);
  config.stripLines = page.info.height;
  Realign(page, config, nullptr, &expected);
  ASSERT_EQ(expected.outcome, Outcome::kDone) << expected.failure.reason;
  const std::uint32_t w = page.info.width, h = page.info.height;
  const std::size_t line = std::size_t{w} * 3, stride = (line + 4) / 4 * 4;
  std::vector<unsigned char> source(stride * h, 0xA5);
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(source.data() + y * stride, page.lines.data() + y * line, line);
  for (unsigned strip : {1u, 7u, 50u, h}) {
    SCOPED_TRACE("strip " + std::to_string(strip));
    CImageFringeRealign filter;
    ASSERT_TRUE(filter.Create(kDpi, w, h, 24, source.data(), stride));
    std::vector<unsigned char> out = source;
    unsigned char* to = out.data();
    while (filter.LinesDone() < h) {
      const unsigned long written = filter.Apply(strip, to);
      ASSERT_NE(written, CImageFringeRealign::c_nRefused);
      to += written;
    }
    EXPECT_EQ(to, out.data() + out.size());
    EXPECT_EQ(filter.Apply(1, out.data()), CImageFringeRealign::c_nRefused) << "past the end";
    std::vector<unsigned char> lines(line * h);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(lines.data() + y * line, out.data() + y * stride, line);
      ASSERT_EQ(out[y * stride + line], 0xA5) << "padding of line " << y;
    }
    EXPECT_TRUE(lines == expected.out.pages[0].lines);
  }
}

TEST(RealignPage, ExportedClassRefusesWhatItCannotRead) {
  std::vector<unsigned char> pixels(64 * 3 * 8, 200);
  unsigned char out[64 * 3];
  struct Case {
    const char* what;
    unsigned long dpi;
    unsigned bpp;
    const unsigned char* source;
    unsigned long stride;
  };
  const Case cases[] = {
      {"no resolution", 0, 24, pixels.data(), 64 * 3},
      {"32 bits a pixel", 200, 32, pixels.data(), 64 * 4},
      {"a stride below the line", 200, 24, pixels.data(), 64 * 3 - 1},
      {"no pixels", 200, 24, nullptr, 64 * 3},
  };
  for (const Case& c : cases) {
    CImageFringeRealign filter;
    EXPECT_FALSE(filter.Create(c.dpi, 64, 8, c.bpp, c.source, c.stride)) << c.what;
    EXPECT_EQ(filter.Apply(1, out), CImageFringeRealign::c_nRefused) << c.what;
  }
  CImageFringeRealign empty;
  EXPECT_EQ(empty.Apply(1, out), CImageFringeRealign::c_nRefused) << "before Create";
  EXPECT_TRUE(empty.Create(200, 64, 0, 24, nullptr, 64 * 3)) << "an empty image";
  EXPECT_EQ(empty.Apply(1, out), CImageFringeRealign::c_nRefused) << "no line to write";
}

// In a child: with the pool's workers started, an address-space limit that
// leaves no room for another thread's stack keeps the page's decoding and
// reader threads from starting; the banded page then reads, filters and
// writes in turns on this thread, with the one filter's bytes, field and
// count. Exits 0 when so.
// `expected[given]`: the one filter's run, estimated and with given shifts.
[[noreturn]] void RealignWithoutItsThreads(const MemoryPage& page, const PageRun (&expected)[2]) {
  WorkPool pool(2);
  addresslimit::LeaveNoRoomForThreads(std::uint64_t{6} << 20);
  for (const bool given : {false, true}) {
    FilterConfig config = RealignConfig(given);
    config.bandLines = 16;
    config.bandsPerChunk = 3;
    config.stripLines = 7;
    PageRun r;
    Realign(page, config, &pool, &r);
    if (r.outcome != Outcome::kDone) std::_Exit(5);
    const PageRun& e = expected[given ? 1 : 0];
    if (r.out.pages[0].lines != e.out.pages[0].lines ||
        r.mask.pages[0].lines != e.mask.pages[0].lines ||
        r.stats.pixelsCorrected != e.stats.pixelsCorrected ||
        fr::pipeline::DescribeField(r.stats.field) != fr::pipeline::DescribeField(e.stats.field)) {
      std::_Exit(6);
    }
  }
  std::_Exit(0);
}

TEST(RealignPageDeathTest, WithoutItsThreadsABandedPageStillComesOutAsOneFilter) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MemoryPage page = DriftingScan();
  PageRun expected[2];
  for (const bool given : {false, true}) {
    FilterConfig config = RealignConfig(given);
    config.stripLines = page.info.height;
    Realign(page, config, nullptr, &expected[given ? 1 : 0]);
    ASSERT_EQ(expected[given ? 1 : 0].outcome, Outcome::kDone);
  }
  ASSERT_NE(expected[0].out.pages[0].lines, page.lines) << "the scan must have fringes";
  EXPECT_EXIT(RealignWithoutItsThreads(page, expected), ::testing::ExitedWithCode(0), "");
}

// Pages smaller than a band, a halo or a tile: every layout, the same bytes.
TEST(RealignPage, TinyPagesComeOutAlikeInBands) {
  WorkPool pool(3);
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{1, 1}, Case{4, 30}, Case{30, 8}, Case{64, 3}}) {
    MemoryPage page;
    page.info.width = c.width;
    page.info.height = c.height;
    page.info.mode = PixelMode::kRgb;
    page.lines.resize(std::size_t{c.width} * c.height * 3);
    for (std::size_t k = 0; k < page.lines.size(); ++k) {
      page.lines[k] = static_cast<unsigned char>((k * 37 + k / 7 * 91) % 256);
    }
    for (const bool given : {false, true}) {
      PageRun expected;
      Realign(page, RealignConfig(given), nullptr, &expected);
      ASSERT_EQ(expected.outcome, Outcome::kDone) << expected.failure.reason;
      for (unsigned bandLines : {1u, 2u, 16u}) {
        FilterConfig config = RealignConfig(given);
        config.bandLines = bandLines;
        config.bandsPerChunk = 2;
        config.stripLines = 2;
        PageRun r;
        Realign(page, config, &pool, &r);
        ASSERT_EQ(r.outcome, Outcome::kDone) << r.failure.reason;
        EXPECT_TRUE(r.out.pages[0].lines == expected.out.pages[0].lines)
            << c.width << "x" << c.height << ", bands of " << bandLines;
        EXPECT_EQ(r.stats.pixelsCorrected, expected.stats.pixelsCorrected);
      }
    }
  }
}

// With bands the page holds its chunks and their filters too, and no more
// when the bands are halved, as the memory budget does.
TEST(RealignPage, WorkingSetCountsTheBandsInFlight) {
  FilterConfig config = RealignConfig(false);
  config.dpi = 600;
  const std::uint64_t sequential =
      fr::pipeline::RealignWorkingSet(4960, 7016, config, true, false, 15);
  config.bandLines = 64;
  config.bandsPerChunk = 15;
  const std::uint64_t banded = fr::pipeline::RealignWorkingSet(4960, 7016, config, true, false, 15);
  // Two chunks of 15 bands of 64 lines in and out, at least.
  EXPECT_GT(banded, sequential + 2 * 2 * 15 * 64 * std::uint64_t{4960} * 3);
  config.bandsPerChunk = 7;
  EXPECT_LT(fr::pipeline::RealignWorkingSet(4960, 7016, config, true, false, 15), banded);
}

}  // namespace
