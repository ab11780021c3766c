// UsabilityTest.cpp: the tool in pipes, dry runs, with names and options
// that must agree with the output, the resolution written, and what it says
// while it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;

constexpr std::uint32_t kWidth = 200;
constexpr std::uint32_t kHeight = 160;

void writeSamplePng(const fs::path& path, std::uint32_t perMetre = 11811) {
  fixtures::PngImage png;
  png.width = kWidth;
  png.height = kHeight;
  png.perMetre = perMetre;
  png.data = fixtures::SampleRgb(kWidth, kHeight, 300);
  fixtures::WritePng(path, png);
}

std::string stdinFrom(const fs::path& file) { return "exec <'" + file.string() + "'; "; }

TEST(UsabilityTest, PipesReadStandardInputAndWriteStandardOutput) {
  ScratchDir dir;
  writeSamplePng(dir / "in.png");
  auto run = RunDefringe(dir.path(), {"in.png", "-o", "file.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto viaFiles = fixtures::ReadBytes(dir / "file.png");

  run = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "png"}, stdinFrom(dir / "in.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::vector<unsigned char>(run.out.begin(), run.out.end()) == viaFiles);

  run = RunDefringe(dir.path(), {"-", "-o", "piped.tif"}, stdinFrom(dir / "in.png"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::ReadTiff(dir / "piped.tif").size(), 1u);
  run = RunDefringe(dir.path(), {"in.png", "-o", "-", "--format", "tiff"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.compare(0, 2, "II"), 0);

  // What cannot work is refused before anything is read or written.
  struct Refused {
    std::vector<std::string> args;
    std::string message;
  };
  const Refused refused[] = {
      {{"in.png", "-o", "-"}, "-o - writes standard output: name its format with --format"},
      {{"-", "-d", "out"}, "standard input (-) needs -o FILE, or -o - for standard output"},
      {{"-", "-", "-o", "x.png"}, "standard input (-) can be read only once"},
      {{"in.png", "-o", "-", "--format", "png", "--report", "-"},
       "-o - and --report - would both write standard output"},
      {{"in.png", "-o", "m.png", "--mask", "-"}, "--mask takes a file name, not standard output"},
  };
  for (const Refused& r : refused) {
    run = RunDefringe(dir.path(), r.args, stdinFrom(dir / "in.png"));
    EXPECT_EQ(run.status, 2) << r.message;
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
  }
  // A failed page sends nothing down the pipe.
  fixtures::WriteBytes(dir / "broken.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0});
  run = RunDefringe(dir.path(), {"-", "-o", "-", "--format", "png"}, stdinFrom(dir / "broken.png"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("defringe: standard input: ", 0), 0u) << run.err;
  EXPECT_EQ(dir.Names(),
            (std::vector<std::string>{"broken.png", "file.png", "in.png", "piped.tif"}));
}

TEST(UsabilityTest, DryRunPrintsThePlanAndTouchesNothing) {
  ScratchDir dir;
  fs::create_directory(dir / "scans");
  writeSamplePng(dir / "scans/a.png");
  writeSamplePng(dir / "scans/b.png");
  auto run = RunDefringe(dir.path(), {"-n", "scans", "-d", "clean", "--format", "tiff"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "scans/a.png -> clean/a.tif (TIFF, 1 page)\n"
            "scans/b.png -> clean/b.tif (TIFF, 1 page)\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"scans"});

  // What would fail is said as it would be, and nothing is written either.
  fixtures::WriteBytes(dir / "taken.png", {1});
  run = RunDefringe(dir.path(), {"--dry-run", "scans/a.png", "-o", "taken.png", "--mask", "m.png"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "defringe: taken.png: exists; use --overwrite to replace it\n");
  run = RunDefringe(dir.path(), {"--dry-run", "scans/a.png", "-o", "new.png", "--mask", "m.png"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "scans/a.png -> new.png (PNG, 1 page)\nscans/a.png -> m.png (mask)\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"scans", "taken.png"}));
}

TEST(UsabilityTest, NamesAndOptionsMustFitTheOutput) {
  ScratchDir dir;
  writeSamplePng(dir / "in.png");
  std::vector<unsigned char> gray(std::size_t{kWidth} * kHeight, 128);
  fixtures::PngImage g;
  g.width = kWidth;
  g.height = kHeight;
  g.colourType = 0;
  g.data = gray;
  fixtures::WritePng(dir / "gray.png", g);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // empty: none
  };
  const Case cases[] = {
      {{"in.png", "-o", "x.png", "--format", "tiff"},
       2,
       "is named as PNG but --format asks for TIFF"},
      {{"in.png", "-o", "x.png", "--compression", "lzw"}, 2, "--compression applies to TIFF"},
      {{"in.png", "-o", "x.jpg", "--png-level", "3"}, 2, "--png-level applies to PNG"},
      {{"in.png", "-o", "x.png", "--quality", "80"}, 2, "--quality applies to JPEG"},
      {{"in.png", "-d", "tiffs", "--format", "tiff", "--png-level", "1"}, 2, "--png-level"},
      {{"gray.png", "-o", "x.ppm"}, 1, "a gray page does not belong in a .ppm file"},
      {{"in.png", "-o", "x.pgm"}, 1, "a colour page does not belong in a .pgm file"},
      {{"in.png", "-o", "ok.tif", "--compression", "jpeg", "--quality", "80"}, 0, ""},
      {{"in.png", "-o", "ok.jpg", "--format", "jpeg", "--quality", "80"}, 0, ""},
      {{"gray.png", "-o", "ok.pgm"}, 0, ""},
      {{"in.png", "-o", "ok.pnm"}, 0, ""},
  };
  for (const Case& c : cases) {
    const auto run = RunDefringe(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << c.args[2] << ": " << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
  }
  for (const char* refused : {"x.png", "x.jpg", "x.ppm", "x.pgm"}) {
    EXPECT_FALSE(fs::exists(dir / refused)) << refused;
  }
}

TEST(UsabilityTest, DpiChoosesTheWindowAndSetDpiWritesTheResolution) {
  ScratchDir dir;
  writeSamplePng(dir / "in.png", 0);  // no resolution
  struct Case {
    std::vector<std::string> extra;
    std::uint32_t perMetre;  // written; 0: none
    int windowLines;
  };
  const Case cases[] = {
      {{"--dpi", "600"}, 0, 9},
      {{"--set-dpi", "600"}, 23622, 9},
      {{"--set-dpi", "600", "--dpi", "200"}, 23622, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"in.png",      "-o",       "out.png",
                                     "--overwrite", "--report", "r.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = RunDefringe(dir.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(fixtures::ReadPng(dir / "out.png").perMetre, c.perMetre) << c.extra[1];
    const auto report = nlohmann::json::parse(fixtures::ReadBytes(dir / "r.json"));
    EXPECT_EQ(report["files"][0]["pages"][0]["window"]["maskSize"], c.windowLines);
    fs::remove(dir / "r.json");
  }
}

TEST(UsabilityTest, OneResolutionWarningPerBatchAndASummaryWhenAsked) {
  ScratchDir dir;
  fs::create_directory(dir / "scans");
  for (const char* name : {"a.png", "b.png", "c.png"}) writeSamplePng(dir / "scans" / name, 0);
  auto run = RunDefringe(dir.path(), {"scans", "-d", "out", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::size_t warnings = 0;
  for (std::size_t at = run.err.find("no resolution"); at != std::string::npos;
       at = run.err.find("no resolution", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << run.err;

  run = RunDefringe(dir.path(), {"scans/a.png", "-o", "one.png", "-v", "--dpi", "300"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("defringe: 1 file (1 done), 1 page, "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" pixels corrected\n"), std::string::npos) << run.err;
}

TEST(UsabilityTest, ProgressLineNeverWraps) {
  using fr::cli::Console;
  const std::vector<std::pair<std::string, double>> active = {
      {"a-very-long-scan-name-from-the-archive.tif", 0.5}, {"second.tif", 0.25}};
  struct Case {
    double done, seconds;
    std::size_t columns;
    std::string starts;
    bool left;  // an estimate of the time left is shown
  };
  const Case cases[] = {
      {0.0, 0.0, 120, "defringe: 0%, 3/10 files: a-very", false},
      {0.5, 10.0, 120, "defringe: 50%, 3/10 files, 0:10 left: a-very", true},
      {0.25, 0.5, 120, "defringe: 25%, 3/10 files: ", false},  // too early to tell
      {0.1, 4000.0, 200, "defringe: 10%, 3/10 files, 10:00:00 left", true},
      {0.5, 10.0, 30, "defringe: 50%, 3/10 files,...", false},
      {0.5, 10.0, 8, "defr", false},
  };
  for (const Case& c : cases) {
    const std::string text = Console::ProgressText(c.done, c.seconds, 3, 10, active, c.columns);
    EXPECT_LT(text.size(), c.columns) << text;
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    if (c.left && c.columns > 60) {
      EXPECT_NE(text.find(" left"), std::string::npos) << text;
    }
  }
}

}  // namespace
