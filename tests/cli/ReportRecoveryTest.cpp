// Reports that outlive their run and merges that cannot lie: a report of
// JSON lines cut short where a kill stopped it, both forms of report added
// up, the lists the runs were given checked file by file, statuses put in
// order by the runs' start times, outputs checked against the report that
// wrote them, and the progress of runs still going.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/Checksum.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using fixtures::ScratchDir;
using nlohmann::json;

void writePage(const fs::path& path, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  fixtures::PngImage p;
  p.width = 120;
  p.height = 80;
  p.perMetre = 11811;  // 300 DPI
  p.data = fixtures::SampleRgb(p.width, p.height, 300, seed);
  fixtures::WritePng(path, p);
}

void writeText(const fs::path& path, const std::string& text) {
  fixtures::WriteBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::string readText(const fs::path& path) {
  const auto bytes = fixtures::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The reports of earlier runs keep their checksums: the hash must stay
// XXH64 with seed 0, whatever pieces the bytes come in.
TEST(ReportRecoveryTest, ChecksumsAreXxh64InAnyPieces) {
  struct Case {
    std::string bytes;
    const char* checksum;
  };
  const Case cases[] = {
      {"", "xxh64:ef46db3751d8e999"},
      {"a", "xxh64:d24ec4f1a98c6e5b"},
      {"abc", "xxh64:44bc2cf5ad770999"},
  };
  for (const Case& c : cases) {
    fr::cli::Checksum sum;
    sum.Add(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(fr::cli::ChecksumText(sum.Value()), c.checksum) << c.bytes;
  }
  // Past the 32-byte stripes, in pieces that straddle them.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + 3);
  fr::cli::Checksum whole;
  whole.Add(text.data(), text.size());
  EXPECT_EQ(fr::cli::ChecksumText(whole.Value()), "xxh64:5f235fa033f1a3fb");
  for (const std::size_t piece : {1u, 5u, 31u, 32u, 33u, 999u}) {
    fr::cli::Checksum parts;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      parts.Add(text.data() + at, std::min(piece, text.size() - at));
    }
    EXPECT_EQ(parts.Value(), whole.Value()) << piece;
  }
}

// The report of lines of a run over p1..p3, one worker so that the lines
// come in the list's order: a header, three files, the summary.
TEST(ReportRecoveryTest, AReportCutShortByAKillCountsEveryFileItFinished) {
  ScratchDir dir;
  for (int i = 1; i <= 3; ++i) writePage(dir / ("v/p" + std::to_string(i) + ".png"), i);
  writeText(dir / "list.txt", "v/p1.png\nv/p2.png\n./v/p3.png\n");
  auto run = RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--jobs", "1",
                                      "--mode", "rule", "--report", "r.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string whole = readText(dir / "r.jsonl");
  std::vector<std::size_t> ends;  // the offset after each line
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == '\n') ends.push_back(i + 1);
  }
  ASSERT_EQ(ends.size(), 5u) << whole;
  const json header = json::parse(whole.substr(0, ends[0]));
  EXPECT_EQ(header.at("files"), 3) << "the files the run was given";
  EXPECT_EQ(header.at("program"), "defringe");
  for (std::size_t i = 1; i <= 3; ++i) {
    const json file = json::parse(whole.substr(ends[i - 1], ends[i] - ends[i - 1]));
    EXPECT_EQ(file.at("status"), "done");
    EXPECT_EQ(file.at("outputSize"), fs::file_size(dir / file.at("output").get<std::string>()));
    EXPECT_EQ(file.at("outputChecksum").get<std::string>().rfind("xxh64:", 0), 0u);
  }
  EXPECT_TRUE(json::parse(whole.substr(ends[3])).contains("summary"));

  struct Case {
    const char* what;
    std::size_t length;         // of the report kept
    int files;                  // the files it holds
    const char* missing;        // the listed file with no status, or ""
    int withList, withoutList;  // merge's exit status
  };
  const Case cases[] = {
      {"whole", whole.size(), 3, "", 0, 0},
      {"cut inside the summary line", ends[3] + 10, 3, "", 0, 1},
      {"cut after the second file", ends[2], 2, "./v/p3.png", 1, 1},
      {"cut inside the third file's line", ends[2] + 25, 2, "./v/p3.png", 1, 1},
      {"cut inside the first file's line", ends[0] + 3, 0, "v/p1.png", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeText(dir / "cut.jsonl", whole.substr(0, c.length));
    run = RunDefringe(dir.path(), {"report", "merge", "--files-from", "list.txt", "cut.jsonl"});
    EXPECT_EQ(run.status, c.withList) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "files      " + std::to_string(c.files) + ": ")) << run.out;
    const bool ended = c.length == whole.size();
    EXPECT_EQ(has(run.out, "unended    cut.jsonl has no summary"), !ended) << run.out;
    if (*c.missing != '\0') {
      EXPECT_TRUE(has(run.out, std::string("missing:\n  ") + c.missing + "\n")) << run.out;
      run = RunDefringe(dir.path(), {"report", "merge", "--list-failed", "--files-from", "list.txt",
                                     "cut.jsonl"});
      EXPECT_TRUE(has(run.out, std::string(c.missing) + "\n")) << run.out;
    }
    run = RunDefringe(dir.path(), {"report", "merge", "cut.jsonl"});
    EXPECT_EQ(run.status, c.withoutList) << run.out << run.err;
  }
}

std::size_t linesIn(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return 0;
  const std::string text = readText(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A run killed outright once it has reported two files: its report holds
// them, and the merge over the list names every file it did not reach.
TEST(ReportRecoveryTest, ARunKilledOutrightLeavesTheFilesItFinished) {
  ScratchDir dir;
  std::string list;
  const int files = 10;
  for (int i = 0; i < files; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    fs::create_directories(dir.path());
    fixtures::PngImage p;
    p.width = 800;
    p.height = 600;
    p.perMetre = 11811;
    p.data = fixtures::SampleRgb(p.width, p.height, 300, i + 1);
    fixtures::WritePng(dir / name, p);
    list += name + "\n";
  }
  writeText(dir / "list.txt", list);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(FR_TEST_DEFRINGE, FR_TEST_DEFRINGE, "--files-from", "list.txt", "-d", "out", "--jobs",
          "1", "--mode", "rule", "-q", "--report", "r.jsonl", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The header and two files; then SIGKILL, as the out-of-memory killer
  // or a lost node ends a task.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (linesIn(dir / "r.jsonl") < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string report = readText(dir / "r.jsonl");
  if (report.find("\"summary\"") != std::string::npos) GTEST_SKIP() << "the run ended first";
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::size_t held = linesIn(dir / "r.jsonl") - 1;
  ASSERT_GE(held, 2u) << report;
  auto run =
      RunDefringe(dir.path(), {"report", "merge", "--json", "--files-from", "list.txt", "r.jsonl"});
  EXPECT_EQ(run.status, 1);
  json merged = json::parse(run.out);
  EXPECT_EQ(merged.at("summary").at("done"), held);
  EXPECT_EQ(merged.at("summary").at("missing"), files - held);
  EXPECT_EQ(merged.at("missing").size(), files - held);
  EXPECT_EQ(merged.at("unended"), json::array({"r.jsonl"}));
  // The rerun does the rest, and the two reports account for every file.
  run = RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--mode", "rule", "-q",
                                 "--verify-existing", "r.jsonl", "--report", "rerun.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunDefringe(dir.path(), {"report", "merge", "--json", "--files-from", "list.txt", "r.jsonl",
                                 "rerun.jsonl"});
  EXPECT_EQ(run.status, 0) << run.out;
  merged = json::parse(run.out);
  EXPECT_EQ(merged.at("summary").at("done"), files);
  EXPECT_EQ(merged.at("summary").at("missing"), 0);
}

// The two forms side by side: one part's report as a document, the other's
// as lines, and a rerun's; listed files checked across them.
TEST(ReportRecoveryTest, BothFormsMergeIntoOneAccountCheckedAgainstTheList) {
  ScratchDir dir;
  std::string list;
  for (int i = 1; i <= 6; ++i) {
    writePage(dir / ("p" + std::to_string(i) + ".png"), i);
    list += "p" + std::to_string(i) + ".png\n";
  }
  writeText(dir / "list.txt", list);
  writeText(dir / "more.txt", "p7.png\n");  // a second list: a file no run was given
  for (const char* shard : {"1/2", "2/2"}) {
    const std::string name = std::string("r") + shard[0] + (shard[0] == '1' ? ".json" : ".jsonl");
    ASSERT_EQ(RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--mode", "rule",
                                       "--shard", shard, "--report", name})
                  .status,
              0);
  }
  const json document = json::parse(readText(dir / "r1.json"));
  ASSERT_TRUE(document.at("files").is_array()) << "a .json name keeps the one document";
  auto run = RunDefringe(
      dir.path(), {"report", "merge", "--json", "--files-from", "list.txt", "r1.json", "r2.jsonl"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  json merged = json::parse(run.out);
  EXPECT_EQ(merged.at("summary").at("files"), 6);
  EXPECT_EQ(merged.at("summary").at("done"), 6);
  EXPECT_EQ(merged.at("summary").at("listed"), 6);
  EXPECT_EQ(merged.at("summary").at("missing"), 0);
  EXPECT_EQ(merged.at("missingShards"), json::array());

  // With the second list, p7.png has no status: named, and the merge fails.
  run = RunDefringe(dir.path(), {"report", "merge", "--files-from", "list.txt", "--files-from",
                                 "more.txt", "r1.json", "r2.jsonl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has(run.out, "listed     7: 6 done or skipped, 1 with no report")) << run.out;
  EXPECT_TRUE(has(run.out, "missing:\n  p7.png\n")) << run.out;
  run = RunDefringe(dir.path(), {"report", "merge", "--json", "--files-from", "list.txt",
                                 "--files-from", "more.txt", "r1.json", "r2.jsonl"});
  merged = json::parse(run.out);
  ASSERT_EQ(merged.at("missing").size(), 1u);
  EXPECT_EQ(merged.at("missing").at(0).at("input"), "p7.png");

  // A part without its report is still missing when a whole-batch rerun's
  // report is added.
  ASSERT_EQ(
      RunDefringe(dir.path(), {"p1.png", "-d", "redo", "--mode", "rule", "--report", "redo.jsonl"})
          .status,
      0);
  run = RunDefringe(dir.path(), {"report", "merge", "r2.jsonl", "redo.jsonl"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(has(run.out, "missing    shard 1/2 has no report")) << run.out;
}

// Synthetic reports of one file, "a.png", in runs started at given times.
std::string lineReport(const std::string& started, const std::string& shard,
                       const std::vector<std::pair<std::string, std::string>>& files,
                       bool ended = true) {
  std::string text = R"({"program":"defringe","version":"1","started":")" + started +
                     R"(","workers":1)" + (shard.empty() ? "" : R"(,"shard":")" + shard + "\"") +
                     ",\"files\":" + std::to_string(files.size()) + "}\n";
  for (const auto& [input, status] : files) {
    text += R"({"input":")" + input + R"(","status":")" + status + R"(","pages":[)" +
            (status == "done" ? R"({"page":1,"pixelsExamined":10,"pixelsCorrected":2})" : "") +
            "]" + (status == "failed" ? R"(,"error":")" + input + R"(: broken")" : "") + "}\n";
  }
  if (ended) text += R"({"summary":{"files":)" + std::to_string(files.size()) + "}}\n";
  return text;
}

TEST(ReportRecoveryTest, ALaterRunSupersedesAnEarlierFailureAndAFailureAfterADoneIsAConflict) {
  struct Case {
    const char* what;
    const char* first;    // a.png's status in the run started at 10:00
    const char* second;   // in the run started at 11:00
    const char* account;  // merge's files line
    int status;
    bool conflict;
  };
  const Case cases[] = {
      {"a rerun did it", "failed", "done", "1: 1 done, 0 skipped", 0, false},
      {"a rerun skipped what was done", "done", "skipped", "1: 1 done, 0 skipped", 0, false},
      {"a rerun was stopped before it", "done", "cancelled", "1: 1 done, 0 skipped", 0, false},
      {"it failed twice", "failed", "failed",
       "1: 0 done, 0 skipped (their outputs existed), 1 failed", 1, false},
      {"a rerun failed what was done", "done", "failed",
       "1: 0 done, 0 skipped (their outputs existed), 1 failed", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeText(dir / "list.txt", "a.png\n");
    writeText(dir / "early.jsonl", lineReport("2026-03-01T10:00:00Z", "", {{"a.png", c.first}}));
    writeText(dir / "late.jsonl", lineReport("2026-03-01T11:00:00Z", "", {{"a.png", c.second}}));
    // The later report given first: the start times put them in order.
    const auto run = RunDefringe(
        dir.path(), {"report", "merge", "--files-from", "list.txt", "late.jsonl", "early.jsonl"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(has(run.out, std::string("files      ") + c.account)) << run.out;
    EXPECT_EQ(has(run.out, "conflicting:\n  a.png: done (early.jsonl), then failed (late.jsonl)"),
              c.conflict)
        << run.out;
  }
}

// An output is left alone only when a report wrote it with the size and
// checksum it has; else it is made again, and comes out as it first was.
TEST(ReportRecoveryTest, VerifyingOutputsRedoesWhatNoReportWroteSo) {
  ScratchDir dir;
  std::string list;
  for (int i = 1; i <= 4; ++i) {
    writePage(dir / ("p" + std::to_string(i) + ".png"), i);
    list += "p" + std::to_string(i) + ".png\n";
  }
  writeText(dir / "list.txt", list);
  ASSERT_EQ(RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--mode", "rule",
                                     "--jobs", "1", "--report", "first.json"})
                .status,
            0);
  std::vector<std::vector<unsigned char>> written;
  for (int i = 1; i <= 4; ++i)
    written.push_back(fixtures::ReadBytes(dir / "out" / ("p" + std::to_string(i) + ".png")));
  // p1 stays; p2 is cut short as a crash before the data reached the disk
  // leaves it; p3 keeps its size with one byte changed; p4 is replaced by a
  // file that no report wrote.
  auto p2 = written[1];
  p2.resize(p2.size() / 2);
  fixtures::WriteBytes(dir / "out/p2.png", p2);
  auto p3 = written[2];
  p3[p3.size() / 2] ^= 1;
  fixtures::WriteBytes(dir / "out/p3.png", p3);
  fs::remove(dir / "out/p4.png");
  fixtures::WriteBytes(dir / "out/p4.png", written[0]);

  // A plain skip trusts the names and skips all four.
  auto run = RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--mode", "rule",
                                      "--skip-existing", "--dry-run"});
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
  run = RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--mode", "rule",
                                 "--verify-existing", "first.json", "--report", "second.jsonl"});
  ASSERT_EQ(run.status, 0) << run.err;
  struct Case {
    const char* file;
    const char* status;
  };
  const Case cases[] = {
      {"p1.png", "skipped"}, {"p2.png", "done"}, {"p3.png", "done"}, {"p4.png", "done"}};
  std::map<std::string, json> lines;
  const std::string second = readText(dir / "second.jsonl");
  for (std::size_t at = 0, end; (end = second.find('\n', at)) != std::string::npos; at = end + 1) {
    const json j = json::parse(second.substr(at, end - at));
    if (j.contains("input")) lines[j.at("input").get<std::string>()] = j;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].file);
    EXPECT_EQ(lines[cases[i].file].at("status"), cases[i].status);
    EXPECT_EQ(fixtures::ReadBytes(dir / "out" / cases[i].file), written[i]);
    EXPECT_EQ(lines[cases[i].file].at("outputSize"), written[i].size())
        << "a verified output keeps its checksum for the next rerun";
  }
  // The second report verifies what it wrote and what it checked.
  run = RunDefringe(dir.path(), {"--files-from", "list.txt", "-d", "out", "--mode", "rule",
                                 "--verify-existing", "second.jsonl", "--report", "third.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(json::parse(readText(dir / "third.json")).at("summary").at("skipped"), 4);
  // A report that cannot be read refuses the run before any work.
  run = RunDefringe(dir.path(),
                    {"--files-from", "list.txt", "-d", "out", "--verify-existing", "list.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has(run.err, "list.txt: is not a defringe report")) << run.err;
}

std::string utcSecondsAgo(int seconds) {
  const std::time_t then = std::time(nullptr) - seconds;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&then));
  return text;
}

// Progress over two parts still running: the total from the headers (or
// the list), the files done, the rate and the time left at that rate.
TEST(ReportRecoveryTest, StatusTellsTheFilesDoneOfTheTotalAndTheTimeLeft) {
  ScratchDir dir;
  std::string header1 = R"({"program":"defringe","version":"1","started":")" + utcSecondsAgo(100) +
                        R"(","workers":1,"shard":"1/2","files":10})"
                        "\n";
  std::string header2 = R"({"program":"defringe","version":"1","started":")" + utcSecondsAgo(100) +
                        R"(","workers":1,"shard":"2/2","files":10})"
                        "\n";
  std::string list;
  for (int i = 0; i < 20; ++i) list += "f" + std::to_string(i) + ".png\n";
  writeText(dir / "list.txt", list);
  for (int i = 0; i < 5; ++i) {
    header1 += R"({"input":"f)" + std::to_string(i) +
               R"(.png","status":"done","pages":[]})"
               "\n";
    header2 += R"({"input":"f)" + std::to_string(10 + i) + R"(.png","status":")" +
               (i == 0 ? "failed" : "done") +
               R"(","pages":[]})"
               "\n";
  }
  writeText(dir / "s1.jsonl", header1);
  writeText(dir / "s2.jsonl", header2);
  for (const bool withList : {false, true}) {
    SCOPED_TRACE(withList ? "with the list" : "from the headers");
    std::vector<std::string> args = {"report", "status", "s1.jsonl", "s2.jsonl"};
    if (withList) args.insert(args.begin() + 2, {"--files-from", "list.txt"});
    const auto run = RunDefringe(dir.path(), args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(has(run.out, "files      10: 9 done, 0 skipped")) << run.out;
    EXPECT_TRUE(has(run.out, "progress   9 of 20 files done or skipped (45.0 %), 1 failed"))
        << run.out;
    // 10 files in 100 s: 0.1 a second, 10 files left.
    EXPECT_TRUE(has(run.out, "files a second in 2 runs being written, about ")) << run.out;
    EXPECT_TRUE(has(run.out, " min left") || has(run.out, " s left")) << run.out;
  }
}

}  // namespace
