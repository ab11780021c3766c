// PageFilterTest.cpp: the page filter in memory. The output of every band
// layout and strip height must be byte for byte that of one engine run over
// the whole page; cancellation and failures must stop a page cleanly.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "codecs/MemoryImage.h"
#include "engine/CImageFringeRemoval.h"
#include "pipeline/PageFilter.h"
#include "pipeline/WorkPool.h"
#include "testing/ImageFixtures.h"
#include "testing/MaskCheck.h"
#include "tests/pipeline/AddressLimit.h"

namespace {

using fr::codecs::MemoryPage;
using fr::codecs::MemoryReader;
using fr::codecs::MemoryWriter;
using fr::codecs::PageInfo;
using fr::codecs::PixelMode;
using fr::pipeline::Failure;
using fr::pipeline::FilterConfig;
using fr::pipeline::FilterRgbPage;
using fr::pipeline::Outcome;
using fr::pipeline::PageIo;
using fr::pipeline::PageStats;
using fr::pipeline::Side;
using fr::pipeline::WorkPool;

// Builds the input that both sides of the comparison take: oneRun feeds it to a single engine, and
// filter sends it through FilterRgbPage. The rgb vector must hold exactly width * height * 3 bytes
// with no padding between lines, since its size also sets the size of the expected output.
MemoryPage rgbPage(std::uint32_t width, std::uint32_t height, std::vector<unsigned char> rgb) {
  MemoryPage page;
  page.info.width = width;
  page.info.height = height;
  page.info.mode = PixelMode::kRgb;
  page.lines = std::move(rgb);
  return page;
}

// The whole page as one strip through one engine, then the flush: the run
// that every other way of feeding the page must reproduce.
std::vector<unsigned char> oneRun(const MemoryPage& page, unsigned dpi) {
  CImageFringeRemoval engine;
  engine.Create(dpi, 1);
  std::vector<unsigned char> out(page.lines.size());
  // The engine can hold lines back until it has seen those below them, so this call may return
  // fewer bytes than it was given. The flush passes no lines and fsLast, and its output goes
  // directly after the first n bytes. The two counts must add up to the whole page.
  const unsigned long n =
      engine.Apply(page.info.width, page.info.height, 24, page.lines.data(), fsMiddle, out.data());
  // A refusal is reported through the same return value as a byte count, so it has to be told
  // apart before n serves as an offset.
  EXPECT_NE(n, CImageFringeRemoval::c_nRefused);
  const unsigned long rest = engine.Apply(page.info.width, 0, 24, nullptr, fsLast, out.data() + n);
  EXPECT_EQ(n + rest, out.size());
  return out;
}

// The outcome starts as kFailed, so a Result that no run has filled in can't pass for a finished
// page.
struct Result {
  Outcome outcome = Outcome::kFailed;
  Failure failure;
  PageStats stats;
  MemoryWriter out;
  MemoryWriter mask;
};

// Runs one page from a memory reader into two memory writers, one for the pixels and one for the
// mask. Tests steer a run through beforeRead, which receives a line number: returning false makes
// the read fail, and a hook may also set the cancel flag and return true.
void filter(const MemoryPage& page, const FilterConfig& config, WorkPool* pool, Result* r,
            const std::atomic<bool>* cancel = nullptr,
            std::function<bool(std::uint32_t)> beforeRead = {}) {
  MemoryReader reader({page});
  reader.beforeRead = std::move(beforeRead);
  PageInfo info;
  PageInfo maskInfo = page.info;
  // The mask page keeps the page's size and resolution and differs only in its mode: one bit per
  // pixel, with 0 as white.
  maskInfo.mode = PixelMode::kBilevel;
  maskInfo.minIsWhite = true;
  std::string note;
  std::string error;
  // The reader's StartPage has to come first, as it fills the info that the output writer and
  // FilterRgbPage are given.
  reader.StartPage(0, &info, &error);
  r->out.StartPage(info, &note, &error);
  r->mask.StartPage(maskInfo, &note, &error);
  PageIo io;
  io.reader = &reader;
  io.writer = &r->out;
  io.mask = &r->mask;
  io.cancel = cancel;
  r->outcome = FilterRgbPage(info, io, config, pool, &r->stats, &r->failure);
}

// Both modes stop a page alike, sequentially and in bands.
struct ModeAndBands {
  fr::pipeline::FilterMode mode;
  unsigned bandLines;
};
// A bandLines of 0 selects the sequential run, so each mode appears once without bands and once
// with them.
std::vector<ModeAndBands> ModesAndBands(unsigned bandLines) {
  using fr::pipeline::FilterMode;
  return {{FilterMode::kRule, 0},
          {FilterMode::kRule, bandLines},
          {FilterMode::kRealign, 0},
          {FilterMode::kRealign, bandLines}};
}
std::string modeName(fr::pipeline::FilterMode mode) {
  return mode == fr::pipeline::FilterMode::kRule ? "rule" : "realign";
}

class PageFilterTest : public ::testing::Test {
 protected:
  // Runs once, before any test of this suite starts a WorkPool, so the workers find the logger
  // already built.
  static void SetUpTestSuite() {
    // The engine's logger is built by its first Create, on this thread.
    CImageFringeRemoval engine;
    engine.Create(300, 1);
  }
};

TEST_F(PageFilterTest, EveryBandAndStripLayoutGivesTheOneRunOutput) {
  WorkPool pool(4);
  // Large enough for the sample's text at 600 DPI.
  const std::uint32_t width = 300;
  const std::uint32_t height = 240;
  for (unsigned dpi : {200u, 300u, 600u}) {
    const MemoryPage page = rgbPage(width, height, fixtures::SampleRgb(width, height, dpi, 7));
    const std::vector<unsigned char> expected = oneRun(page, dpi);
    // If the engine changed nothing, a filter that merely copied its input would pass every
    // comparison below.
    ASSERT_NE(expected, page.lines) << "the sample must have fringes to correct at " << dpi;
    // 0 bands: the sequential mode, one engine for the page.
    for (unsigned bands : {0u, 1u, 2u, 3u, 7u, 40u, 240u}) {
      // A strip of 400 lines is taller than the 240-line page, so the whole page fits in one
      // strip; a strip of 1 is the other extreme.
      for (unsigned strip : {1u, 3u, 64u, 400u}) {
        for (unsigned inFlight : {1u, 3u}) {
          FilterConfig config;
          config.dpi = dpi;
          config.stripLines = strip;
          // Rounds up so that the bands cover the page. For 7 bands, (240 + 6) / 7 = 35 lines,
          // giving six full bands and a last one of 30; for 240 bands it is 1 line. The test for 0
          // keeps the sequential case from dividing by zero.
          config.bandLines = bands == 0 ? 0 : (height + bands - 1) / bands;
          config.bandsPerChunk = inFlight;
          Result r;
          filter(page, config, &pool, &r);
          SCOPED_TRACE("dpi " + std::to_string(dpi) + ", bands " + std::to_string(bands) +
                       ", strip " + std::to_string(strip) + ", in flight " +
                       std::to_string(inFlight));
          ASSERT_EQ(r.outcome, Outcome::kDone) << r.failure.reason;
          ASSERT_EQ(r.out.pages.size(), 1u);
          // Compared inside ASSERT_TRUE, so a mismatch doesn't print two vectors of 216,000 bytes
          // each.
          ASSERT_TRUE(r.out.pages[0].lines == expected);
          // The page held whole in memory, all bands queued at once.
          std::vector<unsigned char> whole(page.lines.size());
          PageStats stats;
          Failure failure;
          ASSERT_EQ(fr::pipeline::FilterRgbInMemory(page.lines.data(), whole.data(), nullptr, width,
                                                    height, config, &pool, &stats, &failure),
                    Outcome::kDone)
              << failure.reason;
          ASSERT_TRUE(whole == expected);
          // The bytes already match, so this checks the counting: bands must add up to the same
          // number of corrected pixels on either path.
          ASSERT_EQ(stats.pixelsCorrected, r.stats.pixelsCorrected);
        }
      }
    }
  }
}

TEST_F(PageFilterTest, PagesNarrowerOrShorterThanTheWindowComeOutUnchanged) {
  WorkPool pool(3);
  struct Case {
    std::uint32_t width, height;
  };
  // At 600 DPI the window is 9 pixels on a side. 9x3 is wide enough but too short, 4x30 too
  // narrow, 30x8 one line too short, and 1x1 fails both ways.
  for (const Case c : {Case{9, 3}, Case{4, 30}, Case{30, 8}, Case{1, 1}}) {
    const MemoryPage page =
        rgbPage(c.width, c.height, fixtures::SampleRgb(c.width, c.height, 600, 3));
    for (unsigned bandLines : {0u, 1u, 2u}) {
      FilterConfig config;
      config.dpi = 600;
      config.stripLines = 2;
      config.bandLines = bandLines;
      config.bandsPerChunk = 2;
      Result r;
      filter(page, config, &pool, &r);
      ASSERT_EQ(r.outcome, Outcome::kDone) << r.failure.reason;
      EXPECT_TRUE(r.out.pages[0].lines == page.lines) << c.width << "x" << c.height;
      EXPECT_EQ(r.stats.pixelsCorrected, 0u);
      // No full window fits on these pages, so no pixel even counts as examined. That rules out
      // pixels that were examined and then left alone.
      EXPECT_EQ(r.stats.pixelsExamined, 0u);
    }
  }
}

TEST_F(PageFilterTest, StatsAndMaskMarkExactlyTheChangedPixels) {
  WorkPool pool(2);
  // Neither size is a round one. A mask line takes (303 + 7) / 8 = 38 bytes with one fill bit at
  // its end, and bands of 17 lines leave a last band of 245 - 14 * 17 = 7 lines, shorter than the
  // 9-line window.
  const std::uint32_t width = 303;
  const std::uint32_t height = 245;
  const MemoryPage page = rgbPage(width, height, fixtures::SampleRgb(width, height, 600, 11));
  for (unsigned bandLines : {0u, 17u}) {
    FilterConfig config;
    config.dpi = 600;
    config.bandLines = bandLines;
    config.bandsPerChunk = 2;
    Result r;
    filter(page, config, &pool, &r);
    ASSERT_EQ(r.outcome, Outcome::kDone) << r.failure.reason;
    EXPECT_EQ(r.stats.window.MaskSize, 9u);
    EXPECT_EQ(r.stats.window.Incr, 2u);
    EXPECT_EQ(r.stats.window.HitThreshold, 5u);
    // A 9x9 window has 4 pixels on each side of its centre, so (303 - 8) * (245 - 8) = 69,915
    // centres fit. The number must be the same with bands: lines that neighbouring bands share may
    // not count twice.
    EXPECT_EQ(r.stats.pixelsExamined, std::uint64_t{width - 8} * (height - 8));
    const std::vector<unsigned char>& mask = r.mask.pages[0].lines;
    ASSERT_EQ(mask.size(), std::size_t{(width + 7) / 8} * height);
    std::uint64_t changed = 0;
    ASSERT_TRUE(fixtures::MaskMarksExactlyTheChangedPixels(page.lines, r.out.pages[0].lines, mask,
                                                           width, height, &changed));
    // Keeps the mask check from passing on a page where nothing changed.
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(r.stats.pixelsCorrected, changed);
  }
}

TEST_F(PageFilterTest, CancellationAndReadFailuresStopThePage) {
  WorkPool pool(3);
  const std::uint32_t width = 64;
  const std::uint32_t height = 300;
  const MemoryPage page = rgbPage(width, height, fixtures::SampleRgb(width, height, 300, 5));
  for (const auto& [mode, bandLines] : ModesAndBands(10)) {
    SCOPED_TRACE("band lines " + std::to_string(bandLines) + ", mode " + modeName(mode));
    FilterConfig config;
    config.mode = mode;
    config.bandLines = bandLines;
    config.bandsPerChunk = 3;
    {
      std::atomic<bool> cancel{false};
      Result r;
      filter(page, config, &pool, &r, &cancel, [&cancel](std::uint32_t line) {
        if (line >= 100) cancel = true;
        return true;
      });
      EXPECT_EQ(r.outcome, Outcome::kCancelled);
      // Only "less than the page" is checked, as the number of lines already written depends on
      // the strips and on thread timing.
      EXPECT_LT(r.out.pages[0].lines.size(), page.lines.size());
    }
    {
      Result r;
      filter(page, config, &pool, &r, nullptr, [](std::uint32_t line) { return line < 150; });
      EXPECT_EQ(r.outcome, Outcome::kFailed);
      EXPECT_EQ(r.failure.side, Side::kInput);
      EXPECT_EQ(r.failure.reason, "read error: injected");
    }
  }
}

// In a child: with the pool's workers started, an address-space limit that
// leaves no room for another thread's stack keeps the page's reader thread
// from starting; the page then reads, filters and writes in turns, with the
// one run's bytes, and a failed read still fails it. Exits 0 when so.
[[noreturn]] void filterWithoutReaderThread(const MemoryPage& page,
                                            const std::vector<unsigned char>& expected) {
  WorkPool pool(2);
  FilterConfig config;
  config.bandLines = 10;
  config.bandsPerChunk = 3;
  // This must follow the pool's construction, since the workers need their stacks. The 2 MiB left
  // over still has to serve the page's own buffers; the page is small, 64 * 300 * 3 = 57,600
  // bytes.
  addresslimit::LeaveNoRoomForThreads(std::uint64_t{2} << 20);
  Result whole;
  filter(page, config, &pool, &whole);
  // The exit code tells the parent which step broke: 3 when the limit could not be set, 4 when a
  // thread could still start, 5 for a wrong result here, 6 for a failed read that was not reported
  // as an input failure.
  if (whole.outcome != Outcome::kDone || whole.out.pages[0].lines != expected) std::_Exit(5);
  Result failed;
  filter(page, config, &pool, &failed, nullptr, [](std::uint32_t line) { return line < 150; });
  if (failed.outcome != Outcome::kFailed || failed.failure.side != Side::kInput) std::_Exit(6);
  // _Exit ends the child without running destructors or exit handlers, so nothing else has to run
  // under the limit.
  std::_Exit(0);
}

TEST_F(PageFilterTest, WithoutItsReaderThreadABandedPageStillComesOutAsOneRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#endif
  // In this style the child starts the test binary again instead of going on from a bare fork. It
  // runs this test from the top, so page and expected are computed anew before the limit is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const MemoryPage page = rgbPage(64, 300, fixtures::SampleRgb(64, 300, 300, 5));
  const std::vector<unsigned char> expected = oneRun(page, 300);
  EXPECT_EXIT(filterWithoutReaderThread(page, expected), ::testing::ExitedWithCode(0), "");
}

// A writer whose disk fills up after `room` lines.
class FullDiskWriter final : public fr::codecs::ImageWriter {
 public:
  explicit FullDiskWriter(std::uint32_t room) : room_(room) {}
  bool MultiPage() const override { return true; }
  bool StartPage(const PageInfo&, std::string* note, std::string*) override {
    note->clear();
    return true;
  }
  bool WriteLines(const unsigned char*, std::uint32_t count, std::string* error) override {
    // A batch is taken whole or refused whole. With room for 70 lines, batches of 16 would pass
    // four times and the fifth would fail, as only 6 lines are left.
    if (count > room_) {
      *error = "write error: No space left on device";
      return false;
    }
    room_ -= count;
    return true;
  }
  bool FinishPage(std::string*) override { return true; }
  bool Finish(std::string*) override { return true; }

 private:
  std::uint32_t room_;
};

TEST_F(PageFilterTest, AFailedWriteFailsThePageAndNamesTheWriterThatFailed) {
  WorkPool pool(2);
  const MemoryPage page = rgbPage(50, 200, fixtures::SampleRgb(50, 200, 300, 2));
  for (const Side full : {Side::kOutput, Side::kMask}) {
    for (const auto& [mode, bandLines] : ModesAndBands(16)) {
      MemoryReader reader({page});
      PageInfo info;
      std::string error;
      reader.StartPage(0, &info, &error);
      // Room for 1000 lines is more than the 200-line page needs, so only the writer under test
      // can fail, and it does so partway down the page.
      FullDiskWriter writer(full == Side::kOutput ? 70 : 1000);
      FullDiskWriter mask(full == Side::kMask ? 70 : 1000);
      PageIo io;
      io.reader = &reader;
      io.writer = &writer;
      io.mask = &mask;
      FilterConfig config;
      config.mode = mode;
      config.bandLines = bandLines;
      config.bandsPerChunk = 2;
      PageStats stats;
      Failure failure;
      EXPECT_EQ(FilterRgbPage(info, io, config, &pool, &stats, &failure), Outcome::kFailed);
      // Both writers give the same reason text, so only the side tells which of them ran out of
      // room.
      EXPECT_EQ(failure.side, full) << bandLines << " " << modeName(mode);
      EXPECT_EQ(failure.reason, "write error: No space left on device");
    }
  }
}

}  // namespace
