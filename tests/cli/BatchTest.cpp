// BatchTest.cpp: the batch runner in process, where a run can be stopped at
// a known line: Ctrl-C's flag, and what a stopped run leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/Batch.h"
#include "engine/CImageFringeRemoval.h"
#include "testing/ImageFixtures.h"
#include "testing/ScratchDir.h"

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

std::string contents(const fs::path& path) { return fixtures::ScratchDir::ReadFile(path.string()); }

// A name of the output or the mask that another program takes while the
// page is filtered: the run fails, and of the output and the mask either
// both are put in place or neither; an input replaced in place stays as it
// was when its mask cannot be written.
TEST_F(BatchTest, AnOutputAndItsMaskArePutInPlaceBothOrNeither) {
  const struct {
    const char* name;
    bool inPlace;
    bool maskTaken;  // else the output's name is taken
  } cases[] = {
      {"in place, mask taken", true, true},
      {"-o, mask taken", false, true},
      {"-o, output taken", false, false},
  };
  for (const auto& c : cases) {
    fixtures::ScratchDir dir;
    fixtures::TiffPage page;
    page.width = 80;
    page.height = 200;
    page.xres = page.yres = 300.0f;
    page.data = fixtures::SampleRgb(80, 200, 300);
    const fs::path input = dir / "in.tif";
    const fs::path output = c.inPlace ? input : dir / "out.tif";
    const fs::path mask = dir / "mask.tif";
    fixtures::WriteTiff(input, {page});
    const std::string original = contents(input);

    BatchOptions options;
    options.inputs = {input.string()};
    options.inPlace = c.inPlace;
    if (!c.inPlace) options.output = output.string();
    options.maskPath = mask.string();
    options.stripLines = 8;
    std::FILE* sink = std::tmpfile();
    Console console(Verbosity::kQuiet, false, sink);
    std::vector<FileJob> jobs;
    std::string usage;
    ASSERT_TRUE(fr::cli::PlanBatch(options, &jobs, &usage, console)) << usage;
    const fs::path taken = c.maskTaken ? mask : output;
    std::atomic<bool> cancel{false};
    WorkPool pool(1);
    const auto reports = fr::cli::RunBatch(options, jobs, pool, console, cancel,
                                           [&taken](std::size_t, std::uint32_t lines) {
                                             if (lines >= 64 && !fs::exists(taken)) {
                                               std::ofstream(taken) << "theirs";
                                             }
                                           });
    std::fclose(sink);
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].status, Outcome::kFailed) << c.name;
    EXPECT_EQ(contents(input), original) << c.name << ": the input was replaced";
    EXPECT_EQ(contents(taken), "theirs") << c.name;
    if (!c.inPlace) {
      const fs::path other = c.maskTaken ? output : mask;
      EXPECT_FALSE(fs::exists(other)) << c.name << ": " << other << " was left alone";
    }
  }
}

}  // namespace
