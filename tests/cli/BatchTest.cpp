// BatchTest.cpp: the batch runner in process, where a run can be stopped at
// a known line: Ctrl-C's flag, and what a stopped run leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "cli/Batch.h"
#include "engine/CImageFringeRemoval.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fr::cli::BatchOptions;
using fr::cli::Console;
using fr::cli::FileJob;
using fr::cli::Verbosity;
using fr::pipeline::Outcome;
using fr::pipeline::WorkPool;

class BatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CImageFringeRemoval engine;
    engine.Create(300, 1);
  }
};

TEST_F(BatchTest, ACancelledRunLeavesNoOutputAndNoTemporaryFile) {
  fixtures::ScratchDir dir;
  fixtures::TiffPage page;
  page.width = 80;
  page.height = 400;
  page.xres = page.yres = 300.0f;
  page.data = fixtures::SampleRgb(80, 400, 300);
  fixtures::WriteTiff(dir / "a.tif", {page, page});
  fixtures::WriteTiff(dir / "b.tif", {page});

  for (int bandLines : {0, 16}) {
    BatchOptions options;
    options.inputs = {(dir / "a.tif").string(), (dir / "b.tif").string()};
    options.outputDir = (dir / "out").string();
    options.maskPath.clear();
    options.bandLines = bandLines;
    options.stripLines = 8;
    std::FILE* sink = std::tmpfile();
    Console console(Verbosity::kQuiet, false, sink);
    std::vector<FileJob> jobs;
    std::string usage;
    ASSERT_TRUE(fr::cli::PlanBatch(options, &jobs, &usage, console)) << usage;
    std::atomic<bool> cancel{false};
    WorkPool pool(1);  // a.tif runs first; b.tif starts after the request
    // Stop part way through the first page of a.tif.
    const auto reports = fr::cli::RunBatch(options, jobs, pool, console, cancel,
                                           [&cancel](std::size_t job, std::uint32_t lines) {
                                             if (job == 0 && lines >= 64) cancel = true;
                                           });
    std::fclose(sink);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, Outcome::kCancelled);
    EXPECT_EQ(reports[1].status, Outcome::kCancelled);
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"))
        << "band lines " << bandLines;
  }
}

}  // namespace
