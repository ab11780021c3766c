// ReportNamesTest.cpp: file names that are not UTF-8 in the --report file
// and in `report merge`, which must keep apart what the display form of
// two names would merge.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/Report.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using nlohmann::json;

// A string member of an object, or "" when it has none.
std::string field(const json& j, const char* key) {
  return j.contains(key) ? j.at(key).get<std::string>() : "";
}

TEST(ReportNamesTest, ExactNamesKeepEveryByteAndReadBack) {
  const struct {
    std::string name;
    bool utf8;
    std::string exact;
  } cases[] = {
      {"scan.ppm", true, "scan.ppm"},
      {"caf\xc3\xa9.ppm", true, "caf\xc3\xa9.ppm"},
      {"a\xff.ppm", false, "a\\xff.ppm"},
      {"a\xfe.ppm", false, "a\\xfe.ppm"},
      {"back\\slash\xff", false, "back\\\\slash\\xff"},
      {"cut\xe2\x82", false, "cut\\xe2\\x82"},              // a sequence cut short
      {"\xc0\xaf", false, "\\xc0\\xaf"},                    // an overlong "/"
      {"\xed\xa0\x80", false, "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"caf\xc3\xa9\x80", false, "caf\xc3\xa9\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fr::cli::IsUtf8(c.name), c.utf8) << c.exact;
    if (c.utf8) continue;
    EXPECT_EQ(fr::cli::ExactName(c.name), c.exact);
    std::string back;
    EXPECT_TRUE(fr::cli::NameFromExact(c.exact, &back)) << c.exact;
    EXPECT_EQ(back, c.name) << c.exact;
  }
  std::string ignored;
  for (const char* bad : {"\\", "\\x", "\\xf", "\\xFF", "\\q"}) {
    EXPECT_FALSE(fr::cli::NameFromExact(bad, &ignored)) << bad;
  }
}

// "a\xff.ppm" is done and "a\xfe.ppm" failed: both show as "a\ufffd.ppm",
// and the merge must still count one failure, list the failed file by its
// own bytes and exit 1. A report without exact names (an older one) still
// merges by the names it shows.
TEST(ReportNamesTest, AMergeTellsApartNamesThatShowAlike) {
  ScratchDir dir;
  const std::string good = "a\xff.ppm";
  const std::string bad = "a\xfe.ppm";
  fixtures::WritePpm(dir / good, 40, 30, fixtures::SampleRgb(40, 30, 300));
  fixtures::WriteBytes(dir / bad, {'P', '6', '\n', 'x'});
  auto run =
      RunDefringe(dir.path(), {good, bad, "-d", "out", "--dpi", "300", "--report", "r.json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto bytes = fixtures::ReadBytes(dir / "r.json");
  const json report = json::parse(bytes.begin(), bytes.end());
  ASSERT_EQ(report.at("files").size(), 2u);
  EXPECT_EQ(field(report["files"][0], "inputBytes"), "a\\xff.ppm");
  EXPECT_EQ(field(report["files"][0], "outputBytes"), "out/a\\xff.ppm");
  EXPECT_EQ(field(report["files"][1], "inputBytes"), "a\\xfe.ppm");

  run = RunDefringe(dir.path(), {"report", "merge", "r.json"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("files      2: 1 done, 0 skipped (their outputs existed), 1 failed"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  a\\xfe.ppm: "), std::string::npos) << run.out;
  run = RunDefringe(dir.path(), {"report", "merge", "--list-failed", "-0", "r.json"});
  EXPECT_EQ(run.out, bad + std::string(1, '\0'));
  run = RunDefringe(dir.path(), {"report", "merge", "--json", "r.json"});
  const json merged = json::parse(run.out);
  EXPECT_EQ(merged["summary"]["failed"], 1);
  ASSERT_EQ(merged["failures"].size(), 1u);
  EXPECT_EQ(field(merged["failures"][0], "inputBytes"), "a\\xfe.ppm");

  // The same report without its exact names, as older versions wrote it.
  json old = report;
  for (json& f : old["files"]) {
    f.erase("inputBytes");
    f.erase("outputBytes");
  }
  const std::string text = old.dump(2, ' ', false, json::error_handler_t::replace);
  fixtures::WriteBytes(dir / "old.json", std::vector<unsigned char>(text.begin(), text.end()));
  run = RunDefringe(dir.path(), {"report", "merge", "old.json"});
  EXPECT_NE(run.out.find("files      1: "), std::string::npos) << run.out;
}

}  // namespace
