// defringe on an archive: inputs from a list with their folders mirrored,
// parts of a sharded batch, reruns that skip what exists, and the merged
// account of many runs' reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using nlohmann::json;

// A small colour page with fringes to correct; `seed` varies its text.
void writePage(const fs::path& path, std::uint64_t seed, std::uint32_t width = 240) {
  // The folder is made first, so callers can name pages in volumes that do not exist yet.
  fs::create_directories(path.parent_path());
  fixtures::PngImage p;
  p.width = width;
  p.height = 160;
  p.perMetre = 11811;  // 300 DPI
  p.data = fixtures::SampleRgb(p.width, p.height, 300, seed);
  fixtures::WritePng(path, p);
}

// Puts the end character after every name, the last one included. Pass NUL as the end for lists
// read with -0.
void writeList(const fs::path& path, const std::vector<std::string>& names, char end = '\n') {
  std::vector<unsigned char> bytes;
  for (const std::string& n : names) {
    bytes.insert(bytes.end(), n.begin(), n.end());
    bytes.push_back(static_cast<unsigned char>(end));
  }
  fixtures::WriteBytes(path, bytes);
}

// Every regular file below `root`, relative to it.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> names;
  // A missing folder gives an empty set, so a test can compare directly when it expects that
  // nothing was written.
  if (!fs::exists(root)) return names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // The relative path is worked out from the text alone, so the set holds names like
    // "vol1/p1.png" that compare directly with list entries.
    if (e.is_regular_file()) names.insert(e.path().lexically_relative(root).string());
  }
  return names;
}

json readJson(const fs::path& path) {
  const auto bytes = fixtures::ReadBytes(path);
  // Text that is not JSON makes parse throw, which fails the calling test.
  return json::parse(bytes.begin(), bytes.end());
}

TEST(ArchiveTest, ListedFilesKeepTheirFoldersAndNeverLeaveTheOutputFolder) {
  ScratchDir dir;
  writePage(dir / "vol1/p1.png", 1);
  writePage(dir / "vol2/p1.png", 2);  // the same name in another volume
  writePage(dir / "vol2/deep/p2.png", 3);
  // The file really exists, so its refusal below must come from the '..' in its name and not from
  // a missing input.
  writePage(dir.path().parent_path() / "outside.png", 4);
  const std::string absolute = (dir / "vol1/p1.png").string();
  // Four entries are usable: a plain path, one with a leading "./", a nested one and an absolute
  // one. The last two must be refused without stopping the others.
  writeList(
      dir / "list0",
      {"vol1/p1.png", "./vol2/p1.png", "vol2/deep/p2.png", absolute, "../outside.png", "vol2"},
      '\0');

  // The list on standard input, NUL-separated.
  const auto run = RunDefringe(dir.path(), {"--files-from", "-", "-0", "-d", "out"},
                               "exec <" + (dir / "list0").string() + ";");
  // Status 1 means that some inputs failed while the rest were done; usage errors give 2.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("../outside.png: climbs out with '..'"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("vol2: is a folder"), std::string::npos) << run.err;
  // The leading "./" disappears, and an absolute path is mirrored without its root: /a/vol1/p1.png
  // would become out/a/vol1/p1.png. The first page is therefore written twice, under two names.
  std::set<std::string> expected = {"vol1/p1.png", "vol2/p1.png", "vol2/deep/p2.png",
                                    fs::path(absolute).relative_path().string()};
  EXPECT_EQ(filesBelow(dir / "out"), expected);
  EXPECT_EQ(filesBelow(dir.path().parent_path() / "out"), std::set<std::string>{})
      << "nothing written beside the output folder";

  // Lines, with a -o for a one-file list; list errors are usage errors.
  writeList(dir / "one.txt", {"vol1/p1.png"});
  EXPECT_EQ(RunDefringe(dir.path(), {"--files-from", "one.txt", "-o", "one.png"}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "one.png"));
  struct Usage {
    std::vector<std::string> args;
    const char* says;
  };
  writeList(dir / "empty.txt", {});
  // Each case breaks one rule of the command line and must be answered with status 2 and the given
  // words. Shard 0/2 is refused because K counts from 1.
  for (const Usage& u :
       {Usage{{"--files-from", "missing.txt", "-d", "o2"}, "missing.txt: No such file"},
        Usage{{"--files-from", "empty.txt", "-d", "o2"}, "names no files"},
        Usage{{"--files-from", "-", "-", "-d", "o2"}, "both the list and an input"},
        Usage{{"vol1/p1.png", "-0", "-d", "o2"}, "-0 describes the --files-from list"},
        Usage{{"--files-from", "one.txt", "--shard", "0/2", "-d", "o2"}, "K/N"}}) {
    const auto bad = RunDefringe(dir.path(), u.args);
    EXPECT_EQ(bad.status, 2) << u.says;
    EXPECT_NE(bad.err.find(u.says), std::string::npos) << bad.err;
  }
  // None of the usage errors may get as far as creating the output folder.
  EXPECT_FALSE(fs::exists(dir / "o2"));
}

TEST(ArchiveTest, ARerunWithSkipExistingDoesOnlyWhatIsMissing) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back("in/p" + std::to_string(i) + ".png");
    writePage(dir / names.back(), static_cast<std::uint64_t>(i));
  }
  // Pages 0 and 2 only, so the later run over the full list meets both existing and missing
  // outputs.
  writeList(dir / "half.txt", {names[0], names[2]});
  writeList(dir / "all.txt", names);
  ASSERT_EQ(RunDefringe(dir.path(), {"--files-from", "half.txt", "-d", "out"}).status, 0);
  // The time is kept as well as the bytes, because rewriting a page with the same result would
  // leave the bytes equal and go unnoticed.
  const auto firstTime = fs::last_write_time(dir / "out/in/p0.png");
  const auto firstBytes = fixtures::ReadBytes(dir / "out/in/p0.png");

  // Without --skip-existing the rerun refuses the existing outputs.
  auto run = RunDefringe(dir.path(), {"--files-from", "all.txt", "-d", "out"});
  // Refusing the two existing outputs does not stop the run: pages 1 and 3 are still written, so
  // all four outputs exist afterwards.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("exists; use --overwrite"), std::string::npos) << run.err;

  // With all four present, removing one leaves exactly one page to do and three to skip, the
  // numbers checked below.
  fs::remove(dir / "out/in/p1.png");
  run = RunDefringe(dir.path(), {"--files-from", "all.txt", "-d", "out", "--skip-existing",
                                 "--report", "rerun.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("3 files skipped: the output exists"), std::string::npos) << run.err;
  EXPECT_EQ(fs::last_write_time(dir / "out/in/p0.png"), firstTime) << "left alone";
  EXPECT_EQ(fixtures::ReadBytes(dir / "out/in/p0.png"), firstBytes);
  EXPECT_EQ(filesBelow(dir / "out").size(), 4u);
  const json report = readJson(dir / "rerun.json");
  EXPECT_EQ(report.at("summary").at("done"), 1);
  EXPECT_EQ(report.at("summary").at("skipped"), 3);
  EXPECT_EQ(report.at("summary").at("failed"), 0);
  // Skipped files add no pages to the total.
  EXPECT_EQ(report.at("summary").at("pages"), 1);
  // The report keeps the order of the list, so index 1 is p1, the page whose output was removed.
  EXPECT_EQ(report.at("files").at(1).at("status"), "done");
  EXPECT_EQ(report.at("files").at(0).at("status"), "skipped");

  // An existing report is refused before any work, and the options that
  // contradict a rerun are usage errors.
  run =
      RunDefringe(dir.path(), {"--files-from", "all.txt", "-d", "out2", "--report", "rerun.json"});
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(fs::exists(dir / "out2"));
  EXPECT_EQ(
      RunDefringe(dir.path(), {names[0], "-d", "out", "--skip-existing", "--overwrite"}).status, 2);
  // With --in-place the output is the input itself, which exists already, so skipping existing
  // outputs would leave nothing to do.
  EXPECT_EQ(RunDefringe(dir.path(), {names[0], "--in-place", "--skip-existing"}).status, 2);
}

TEST(ArchiveTest, ShardsCoverTheBatchOnceAndTheirReportsMergeIntoOneAccount) {
  ScratchDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    names.push_back("vol" + std::to_string(i % 2) + "/p" + std::to_string(i) + ".png");
    // Widths cycle through 160, 200 and 240, so shards can differ in their pixel counts and the
    // merged totals are a real test.
    writePage(dir / names.back(), static_cast<std::uint64_t>(i), 160 + 40 * (i % 3));
  }
  names.push_back("vol1/broken.png");
  // Not a PNG, so this tenth input fails in the whole run and in whichever shard receives it.
  fixtures::WriteBytes(dir / names.back(), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  writeList(dir / "list.txt", names);

  ASSERT_EQ(
      RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "whole", "--report", "whole.json"})
          .status,
      1);
  std::map<std::string, int> writtenBy;
  // Shards are numbered from 1 to N. All three write to the same output folder, as separate
  // machines sharing a disk would.
  for (int k = 1; k <= 3; ++k) {
    const std::string shard = std::to_string(k) + "/3";
    const auto run =
        RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "parts", "--shard", shard,
                                 "--report", "r" + std::to_string(k) + ".json"});
    // The shard that holds the broken file ends with 1 and the others with 0; the test does not
    // depend on which one it is.
    EXPECT_LE(run.status, 1) << run.err;
    const json report = readJson(dir / ("r" + std::to_string(k) + ".json"));
    EXPECT_EQ(report.at("shard"), shard);
    // Ten files over three shards is a little over three each; the looser bound of 2 leaves room
    // for an uneven split.
    EXPECT_GE(report.at("files").size(), 2u) << "about a third each";
    for (const auto& f : report.at("files")) ++writtenBy[f.at("input").get<std::string>()];
  }
  // Together with the loop below this shows a true partition: no input is left out, and none is
  // taken by two shards.
  EXPECT_EQ(writtenBy.size(), names.size());
  for (const auto& [input, times] : writtenBy) EXPECT_EQ(times, 1) << input;
  // The parts' outputs are the whole run's, byte for byte.
  const auto whole = filesBelow(dir / "whole");
  // Nine outputs for ten inputs: the broken file leaves none behind.
  ASSERT_EQ(whole.size(), names.size() - 1);
  EXPECT_EQ(filesBelow(dir / "parts"), whole);
  for (const std::string& name : whole) {
    EXPECT_EQ(fixtures::ReadBytes(dir / "parts" / name), fixtures::ReadBytes(dir / "whole" / name))
        << name;
  }

  // The merged account: everything but the broken file done, once.
  auto merged =
      RunDefringe(dir.path(), {"report", "merge", "--json", "r1.json", "r2.json", "r3.json"});
  EXPECT_EQ(merged.status, 1) << "a file failed";
  json account = json::parse(merged.out);
  // The unsharded run is the reference, so the merged sums are checked without fixed pixel numbers
  // in the test.
  const json wholeSummary = readJson(dir / "whole.json").at("summary");
  EXPECT_EQ(account.at("summary").at("files"), names.size());
  EXPECT_EQ(account.at("summary").at("done"), names.size() - 1);
  EXPECT_EQ(account.at("summary").at("failed"), 1);
  EXPECT_EQ(account.at("summary").at("rewritten"), 0);
  EXPECT_EQ(account.at("summary").at("pages"), wholeSummary.at("pages"));
  EXPECT_EQ(account.at("summary").at("pixelsCorrected"), wholeSummary.at("pixelsCorrected"));
  EXPECT_EQ(account.at("summary").at("pixelsExamined"), wholeSummary.at("pixelsExamined"));
  // The percentage has to come from the summed pixels, not from the mean of the shards. For
  // example, 10 of 100 and 10 of 900 give 20 of 1000, or 2 percent, while the mean of the two
  // percentages is about 5.6.
  EXPECT_DOUBLE_EQ(account.at("summary").at("percentCorrected").get<double>(),
                   wholeSummary.at("percentCorrected").get<double>());
  ASSERT_EQ(account.at("failures").size(), 1u);
  EXPECT_EQ(account.at("failures").at(0).at("input"), "vol1/broken.png");
  EXPECT_EQ(account.at("missingShards"), json::array());

  // The text account lists the failure and its shard; --list-failed feeds a rerun.
  merged = RunDefringe(dir.path(), {"report", "merge", "r1.json", "r2.json", "r3.json"});
  EXPECT_NE(merged.out.find("files      10: 9 done"), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("\n  vol1/broken.png: "), std::string::npos) << merged.out;
  EXPECT_NE(merged.out.find("(shard "), std::string::npos) << merged.out;
  merged = RunDefringe(dir.path(),
                       {"report", "merge", "--list-failed", "r1.json", "r2.json", "r3.json"});
  // Bare names, one per line and nothing else, so the output can be used as a --files-from list as
  // it stands.
  EXPECT_EQ(merged.out, "vol1/broken.png\n");
  fixtures::WriteBytes(dir / "failed.txt",
                       std::vector<unsigned char>(merged.out.begin(), merged.out.end()));
  // Replaces the broken file with a readable page, so the rerun of the failures can succeed.
  writePage(dir / "vol1/broken.png", 99);
  // This run is not sharded, yet its report has to merge with those of the shards.
  ASSERT_EQ(RunDefringe(dir.path(), {"--files-from", "failed.txt", "-d", "parts", "--skip-existing",
                                     "--report", "r4.json"})
                .status,
            0);
  // A rerun of the whole array finds everything done.
  ASSERT_EQ(RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "parts", "--shard", "2/3",
                                     "--skip-existing", "--report", "r5.json"})
                .status,
            0);
  // The broken file is failed in one of the first three reports and done in r4; the later success
  // must clear the failure. The files of shard 2 are done in r2 and skipped in r5.
  merged = RunDefringe(dir.path(), {"report", "merge", "--json", "r1.json", "r2.json", "r3.json",
                                    "r4.json", "r5.json"});
  EXPECT_EQ(merged.status, 0) << merged.out << merged.err;
  account = json::parse(merged.out);
  EXPECT_EQ(account.at("summary").at("done"), names.size());
  EXPECT_EQ(account.at("summary").at("skipped"), 0) << "skipped after done counts as done";
  EXPECT_EQ(account.at("summary").at("rewritten"), 0);
  EXPECT_EQ(account.at("failures"), json::array());

  // A shard without a report, and a file that is no report, fail the merge.
  merged = RunDefringe(dir.path(), {"report", "merge", "r1.json", "r3.json", "list.txt"});
  EXPECT_EQ(merged.status, 1);
  EXPECT_NE(merged.out.find("shard 2/3 has no report"), std::string::npos) << merged.out;
  EXPECT_NE(merged.err.find("list.txt: is not a defringe report"), std::string::npos) << merged.err;
}

TEST(ArchiveTest, AllJobsMeansTheCoresThisProcessMayUse) {
  ScratchDir dir;
  writePage(dir / "p.png", 1);
  // The shell gives itself one core, and defringe inherits it.
  const auto run = RunDefringe(dir.path(), {"p.png", "-d", "out", "--jobs", "0", "--report", "-"},
                               "command -v taskset >/dev/null || exit 0; taskset -p -c 0 $$ "
                               ">/dev/null || exit 0;");
  // Checked before the status, since the prefix leaves with exit 0 and prints nothing when taskset
  // is absent or refused.
  if (run.out.empty()) GTEST_SKIP() << "taskset cannot set this shell's CPU affinity";
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(run.out).at("workers"), 1);
}

}  // namespace
