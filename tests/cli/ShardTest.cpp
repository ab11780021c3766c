// ShardTest.cpp: the parts of a sharded batch, on in-memory cases, and the
// plan that writes them once (defringe plan), run as a program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/Shard.h"
#include "testing/ImageFixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::RunDefringe;
using nlohmann::json;

using fr::cli::ShardItem;
using fr::cli::ShardMembers;
using fr::cli::ShardSpec;

// The part number of every key, over all parts of `count`.
std::map<std::string, unsigned> partsOf(const std::vector<ShardItem>& items, unsigned count) {
  // Each key is stored with the first part that holds it. A file that no part takes is absent from
  // the map, so a caller finds gaps by comparing the map's size with the number of files.
  std::map<std::string, unsigned> part;
  for (unsigned k = 1; k <= count; ++k) {
    for (const std::size_t i : ShardMembers(items, {k, count})) {
      // emplace leaves an entry that is already there unchanged, so `it->second` is then the
      // earlier part. A key met twice within one part passes, and a key met in two parts fails.
      const auto [it, fresh] = part.emplace(items[i].key, k);
      EXPECT_TRUE(fresh || it->second == k)
          << items[i].key << " in parts " << it->second << " and " << k;
    }
  }
  return part;
}

std::vector<ShardItem> archive(std::size_t files, std::uint64_t seed) {
  // The generator gives the same numbers for one seed on every platform, and the sizes are plain
  // remainders of them, so a failing case can be repeated from its arguments alone.
  std::mt19937_64 random(seed);
  std::vector<ShardItem> items;
  // The test for 17 comes first, so file 85, a multiple of both 17 and 5, is a large one. File 5
  // weighs exactly 1,000,000, and file 1 between 2,000,000 and 4,999,999. The position is part of
  // each name, so no two keys are equal.
  for (std::size_t i = 0; i < files; ++i) {
    // Mostly similar pages, a few large ones, some of equal size.
    const std::uint64_t size = i % 17 == 0  ? 40'000'000 + random() % 1'000'000
                               : i % 5 == 0 ? 1'000'000
                                            : 2'000'000 + random() % 3'000'000;
    items.push_back({"vol" + std::to_string(i % 7) + "/p" + std::to_string(i) + ".tif", size});
  }
  return items;
}

TEST(ShardTest, PartsAreDisjointCoverTheListAndIgnoreItsOrder) {
  // Three files in 16 parts leave at least 13 parts empty, so the short lists check that a part
  // without members is a normal result.
  for (const std::size_t files : {0u, 1u, 3u, 10u, 500u}) {
    for (const unsigned count : {1u, 2u, 4u, 7u, 16u}) {
      std::vector<ShardItem> items = archive(files, files * 31 + count);
      const auto parts = partsOf(items, count);
      // Keys are unique here, so the map reaches this size only if every file has a part. That no
      // file has two is checked inside partsOf.
      EXPECT_EQ(parts.size(), files) << files << " files in " << count << " parts";

      std::vector<ShardItem> shuffled = items;
      // The order that std::shuffle produces may differ between standard libraries. The checks
      // below must hold for any order, so they do not depend on it.
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(count));
      // Both maps lead from key to part, so they are equal only if each file keeps its part while
      // its position in the list changes.
      EXPECT_EQ(partsOf(shuffled, count), parts) << "another order of the same list";

      // Each part keeps the list's own order.
      for (unsigned k = 1; k <= count; ++k) {
        const auto members = ShardMembers(shuffled, {k, count});
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
      }
    }
  }
}

std::vector<std::uint64_t> workOfParts(const std::vector<ShardItem>& items, unsigned count) {
  // Part k is stored at k - 1, since parts count from 1. A part without members keeps its 0, so
  // the balance checks see it too.
  std::vector<std::uint64_t> work(count, 0);
  for (unsigned k = 1; k <= count; ++k) {
    for (const std::size_t i : ShardMembers(items, {k, count})) work[k - 1] += items[i].weight;
  }
  return work;
}

TEST(ShardTest, PartsCarryAboutEqualWork) {
  for (const unsigned count : {2u, 4u, 8u, 32u}) {
    std::vector<ShardItem> items = archive(1000, count);
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    for (const ShardItem& item : items) {
      total += item.weight;
      largest = std::max(largest, item.weight);
    }
    // Never more than one file off an even split.
    for (const std::uint64_t work : workOfParts(items, count)) {
      EXPECT_LE(work, total / count + largest) << count << " parts";
      // The bound is written as a sum because `total / count - largest` is unsigned and would wrap
      // to a huge number wherever one file outweighs an even share.
      EXPECT_GE(work + largest, total / count) << count << " parts";
    }
    // Pages of one size: the parts differ by one page at most.
    for (ShardItem& item : items) item.weight = 1000;
    // With 1000 pages in 32 parts the even share is 31.25, so parts hold 31 or 32 pages and differ
    // by 1000, the weight of one page. In 8 parts each holds 125 and the difference is 0.
    const auto even = workOfParts(items, count);
    EXPECT_LE(
        *std::max_element(even.begin(), even.end()) - *std::min_element(even.begin(), even.end()),
        1000u)
        << count << " parts";
  }
}

TEST(ShardTest, AChangedOrAddedFileMovesOnlyFilesAtTheCuts) {
  const unsigned count = 8;
  std::vector<ShardItem> items = archive(2000, 3);
  const auto before = partsOf(items, count);
  // A broken scan (a few bytes) replaced by a good one, and a new page.
  items[100].weight = 2'500'000;
  // File 100 started at 1,000,000, as 100 is a multiple of 5 but not of 17. With its gain of
  // 1,500,000 and this page the total grows by 4,500,000, so the even share of each of the 8 parts
  // rises by 562,500.
  items.push_back({"vol9/new.tif", 3'000'000});
  const auto after = partsOf(items, count);
  std::size_t moved = 0;
  // The loop runs over the old keys, so the added page is not counted as moved. `at` throws if an
  // old key has lost its part, and the comparison adds 0 or 1.
  for (const auto& [key, part] : before) moved += after.at(key) != part;
  // Each of the 7 cuts moves by less than one page: at most one file each.
  EXPECT_LE(moved, count - 1u);
}

TEST(ShardTest, ItemsOfOneKeyStayTogetherAndEmptyFilesSpread) {
  std::vector<ShardItem> empty;
  // If weight alone were counted, these 40 files would add up to 0 and there would be nothing to
  // divide. Ten files in each of four parts are possible only if a file counts even when it is
  // empty.
  for (int i = 0; i < 40; ++i) empty.push_back({"empty" + std::to_string(i), 0});
  for (unsigned k = 1; k <= 4; ++k) {
    EXPECT_EQ(ShardMembers(empty, {k, 4}).size(), 10u) << "empty files count as work too";
  }

  std::vector<ShardItem> items = archive(30, 5);
  // The two equal keys end up at positions 3 and 31 of 32, so being neighbours in the list cannot
  // be what keeps them in one part.
  items.insert(items.begin() + 3, {"same.tif", 100});
  items.push_back({"same.tif", 100});
  std::size_t together = 0;
  for (unsigned k = 1; k <= 4; ++k) {
    const auto members = ShardMembers(items, {k, 4});
    const auto same = std::count_if(members.begin(), members.end(),
                                    [&](std::size_t i) { return items[i].key == "same.tif"; });
    EXPECT_TRUE(same == 0 || same == 2) << "part " << k;
    together += static_cast<std::size_t>(same);
  }
  // Each part may hold none of the pair, so the loop alone would also pass if both were lost. The
  // sum rules that out.
  EXPECT_EQ(together, 2u);
}

TEST(ShardTest, ParsesKOfN) {
  struct Case {
    const char* text;
    bool ok;
    unsigned index;
    unsigned count;
  };
  // K runs from 1 to N, so 0/4, 5/4 and 1/0 fail. The whole text must match: a sign, a leading
  // space or anything after N is refused. The numbers in the failing cases are placeholders that
  // are not compared.
  for (const Case c : {Case{"1/1", true, 1, 1}, Case{"3/8", true, 3, 8}, Case{"8/8", true, 8, 8},
                       Case{"0/4", false, 0, 0}, Case{"5/4", false, 0, 0}, Case{"1/0", false, 0, 0},
                       Case{"-1/4", false, 0, 0}, Case{"+1/4", false, 0, 0}, Case{"2", false, 0, 0},
                       Case{"2/4/", false, 0, 0}, Case{" 2/4", false, 0, 0},
                       Case{"2/4x", false, 0, 0}, Case{"", false, 0, 0}}) {
    // Both are new for each case, so an error text left by an earlier case cannot satisfy the
    // check on the message.
    ShardSpec spec;
    std::string error;
    EXPECT_EQ(fr::cli::ParseShard(c.text, &spec, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(spec.index, c.index) << c.text;
      EXPECT_EQ(spec.count, c.count) << c.text;
    } else {
      EXPECT_NE(error.find("K/N"), std::string::npos) << c.text;
    }
  }
}

TEST(ShardTest, AllPartsAtOnceAreThoseOfEachPart) {
  for (const unsigned count : {1u, 3u, 16u}) {
    const std::vector<ShardItem> items = archive(300, count);
    const std::vector<unsigned> parts = fr::cli::ShardParts(items, count);
    ASSERT_EQ(parts.size(), items.size());
    for (unsigned k = 1; k <= count; ++k) {
      // ShardParts gives one part number per item, while ShardMembers gives the positions for one
      // part. Collecting positions in rising order turns the first form into the second, so this
      // comparison covers the order as well as the members.
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == k) expected.push_back(i);
      }
      EXPECT_EQ(ShardMembers(items, {k, count}), expected) << k << "/" << count;
    }
  }
}

TEST(ShardTest, TheKeyIsTheMirroredPathWithoutItsExtension) {
  struct Case {
    const char* relative;
    const char* key;
  };
  // p1.tif and p1.png share a key, and items of one key stay in one part. Only the last extension
  // goes, so p.1.tif becomes p.1, and a leading dot does not start an extension. The steps `.` and
  // `x/..` are resolved first, so two spellings of one path agree.
  for (const Case c :
       {Case{"scans/v1/p1.tif", "scans/v1/p1"}, Case{"scans/v1/p1.png", "scans/v1/p1"},
        Case{"./a/./b.tiff", "a/b"}, Case{"a/x/../b.jpg", "a/b"}, Case{"noext", "noext"},
        Case{"v1/p.1.tif", "v1/p.1"}, Case{".hidden", ".hidden"}}) {
    EXPECT_EQ(fr::cli::ShardKey(c.relative), c.key) << c.relative;
  }
}

// A small PNG page in `dir`, of `width` pixels (sizes vary the weights).
void writePage(const fs::path& path, std::uint64_t seed, std::uint32_t width) {
  // The page names contain a volume folder, which must exist before the PNG can be written.
  fs::create_directories(path.parent_path());
  fixtures::PngImage p;
  p.width = width;
  p.height = 48;
  // 11811 pixels per metre is 300 per inch: 11811 x 0.0254 = 299.9994.
  p.perMetre = 11811;
  p.data = fixtures::SampleRgb(p.width, p.height, 300, seed);
  fixtures::WritePng(path, p);
}

void writeLines(const fs::path& path, const std::vector<std::string>& lines) {
  std::vector<unsigned char> bytes;
  // Every line gets its newline, the last one included, as readLines needs it. No lines at all
  // give an empty file, which the plan test uses as a list that names nothing.
  for (const std::string& n : lines) {
    bytes.insert(bytes.end(), n.begin(), n.end());
    bytes.push_back('\n');
  }
  fixtures::WriteBytes(path, bytes);
}

std::vector<std::string> readLines(const fs::path& path) {
  const auto bytes = fixtures::ReadBytes(path);
  std::vector<std::string> lines;
  std::string line;
  // A line is added only when its newline is reached, so text after the last newline is not
  // returned. A part file must therefore end in a newline for its last name to be seen.
  for (const unsigned char c : bytes) {
    if (c != '\n') {
      line += static_cast<char>(c);
    } else {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

// The inputs that a run's report names.
std::set<std::string> inputsOf(const fs::path& path) {
  const auto bytes = fixtures::ReadBytes(path);
  std::set<std::string> inputs;
  // Broken JSON or a missing field throws here and fails the calling test, so a damaged report
  // cannot pass for an empty one.
  const json report = json::parse(bytes.begin(), bytes.end());
  for (const json& file : report.at("files")) {
    inputs.insert(file.at("input").get<std::string>());
  }
  return inputs;
}

// An archive of 24 pages in 3 volumes, listed in no order.
std::vector<std::string> writeArchive(const fs::path& dir) {
  std::vector<std::string> names;
  for (int i = 0; i < 24; ++i) {
    names.push_back("vol" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".png");
    writePage(dir / names.back(), static_cast<std::uint64_t>(i),
              static_cast<std::uint32_t>(40 + 8 * (i % 5)));
  }
  // The list starts with p23 and ends with p0. The names are returned in the same order as in
  // list.txt, and the plan test measures the order within a part against them.
  std::reverse(names.begin(), names.end());
  writeLines(dir / "list.txt", names);
  return names;
}

// The plan's parts are those of --shard K/N over the same list, however -d
// is spelled and whatever --format says; a task given the plan's folder
// reads only its part, and the report names its part.
TEST(ShardTest, ThePlansPartsAreThoseOfShardWhateverTheOutputOptions) {
  fixtures::ScratchDir dir;
  const std::vector<std::string> names = writeArchive(dir.path());
  // The literal "3" in the plan's arguments and the "/3" of the shard below must change together
  // with this number.
  const unsigned n = 3;
  const auto plan =
      RunDefringe(dir.path(), {"plan", "--files-from", "list.txt", "--shards", "3", "-o", "plan"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find("24 files"), std::string::npos) << plan.out;
  const auto manifestBytes = fixtures::ReadBytes(dir / "plan/plan.json");
  const json manifest = json::parse(manifestBytes.begin(), manifestBytes.end());
  EXPECT_EQ(manifest.at("parts"), n);
  EXPECT_EQ(manifest.at("files"), names.size());

  std::set<std::string> covered;
  std::uint64_t files = 0;
  for (unsigned k = 1; k <= n; ++k) {
    const std::vector<std::string> part = readLines(dir / ("plan/part-" + std::to_string(k)));
    const std::set<std::string> partSet(part.begin(), part.end());
    // The manifest's array counts from 0, while the part files are named from part-1.
    EXPECT_EQ(manifest.at("partFiles").at(k - 1), part.size());
    files += part.size();
    covered.insert(part.begin(), part.end());
    // Within a part, the list's order.
    std::vector<std::size_t> at;
    for (const std::string& name : part) {
      // A name that is not in the list gets the position names.size(), which could still look
      // sorted at the end of a part. The comparison of `covered` with all names catches that case.
      at.push_back(
          static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "part " << k;

    const std::string shard = std::to_string(k) + "/3";
    const std::string absolute = (dir / "abs").string();
    struct Run {
      std::vector<std::string> args;
      const char* report;
    };
    for (const Run& run :
         {Run{{"--files-from", "list.txt", "--shard", shard, "-d", "rel"}, "rel.json"},
          Run{{"--files-from", "list.txt", "--shard", shard, "-d", absolute}, "abs.json"},
          Run{{"--files-from", "list.txt", "--shard", shard, "-d", "tif", "--format", "tiff"},
              "tif.json"},
          Run{{"--files-from", "plan", "--shard", shard, "-d", "planned"}, "planned.json"}}) {
      std::vector<std::string> args = run.args;
      // The part number in front keeps the reports of different parts apart, for example 1rel.json
      // and 2rel.json.
      const std::string report = std::to_string(k) + run.report;
      args.insert(args.end(), {"--report", report});
      const auto result = RunDefringe(dir.path(), args);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(inputsOf(dir / report), partSet) << report;
    }
    const auto bytes = fixtures::ReadBytes(dir / (std::to_string(k) + "planned.json"));
    EXPECT_EQ(json::parse(bytes.begin(), bytes.end()).at("shard"), shard);
  }
  // This sum and the set below work together: a name in two parts would still give 24 covered
  // names, but the sum would be 25.
  EXPECT_EQ(files, names.size()) << "the parts are disjoint";
  EXPECT_EQ(covered, std::set<std::string>(names.begin(), names.end()));
}

TEST(ShardTest, APlanIsReplacedOnlyWhenAskedAndReadOnlyByItsOwnArray) {
  fixtures::ScratchDir dir;
  writeArchive(dir.path());
  const std::vector<std::string> plan = {"plan", "--files-from", "list.txt", "--shards",
                                         "4",    "-o",           "plan"};
  ASSERT_EQ(RunDefringe(dir.path(), plan).status, 0);
  auto again = RunDefringe(dir.path(), plan);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("plan.json: exists; use --overwrite"), std::string::npos) << again.err;
  // Fewer parts: the old plan's extra part goes.
  again = RunDefringe(dir.path(), {"plan", "--files-from", "list.txt", "--shards", "2", "-o",
                                   "plan", "--overwrite"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::exists(dir / "plan/part-2"));
  // part-3 and part-4 remain from the plan of 4 and must go with the overwrite. The first refused
  // call below relies on the plan now having 2 parts.
  EXPECT_FALSE(fs::exists(dir / "plan/part-3"));
  EXPECT_FALSE(fs::exists(dir / "plan/part-4"));

  fs::create_directories(dir / "noplan");
  writeLines(dir / "empty.txt", {});
  struct Usage {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Usage& u : {
           Usage{{"--files-from", "plan", "--shard", "1/4", "-d", "o"},
                 "a plan of 2 parts, not of 4"},
           Usage{{"--files-from", "plan", "-d", "o"}, "give --shard K/N"},
           Usage{{"vol0/p0.png", "--files-from", "plan", "--shard", "1/2", "-d", "o"},
                 "takes no other inputs"},
           Usage{{"--files-from", "noplan", "--shard", "1/2", "-d", "o"}, "no plan"},
           Usage{{"plan", "--files-from", "empty.txt", "--shards", "2", "-o", "p2"},
                 "names no files"},
           Usage{{"plan", "--files-from", "missing.txt", "--shards", "2", "-o", "p2"},
                 "missing.txt: No such file"},
           Usage{{"plan", "--files-from", "list.txt", "--shards", "0", "-o", "p2"}, "--shards"},
       }) {
    // These calls are wrong in their arguments or lists and end with status 2, unlike the plan
    // that already exists, which ends with 1.
    const auto bad = RunDefringe(dir.path(), u.args);
    EXPECT_EQ(bad.status, 2) << u.says;
    EXPECT_NE(bad.err.find(u.says), std::string::npos) << bad.err;
  }
  // A refused call must leave nothing behind, not even its empty output folder.
  EXPECT_FALSE(fs::exists(dir / "o"));
  EXPECT_FALSE(fs::exists(dir / "p2"));
  const auto help = RunDefringe(dir.path(), {"help", "plan"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: defringe plan"), std::string::npos) << help.out;
}

// --sync writes the same bytes, to a file and to a pipe (which cannot be
// forced to a disk and must not fail for it), with its mask.
TEST(ShardTest, SyncedOutputsAreThoseOfAPlainRun) {
  fixtures::ScratchDir dir;
  writePage(dir / "in.png", 7, 64);
  ASSERT_EQ(
      RunDefringe(dir.path(), {"in.png", "-o", "plain.png", "--mask", "plain-mask.png"}).status, 0);
  auto run = RunDefringe(dir.path(),
                         {"in.png", "-o", "synced.png", "--mask", "synced-mask.png", "--sync"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::ReadBytes(dir / "synced.png"), fixtures::ReadBytes(dir / "plain.png"));
  EXPECT_EQ(fixtures::ReadBytes(dir / "synced-mask.png"),
            fixtures::ReadBytes(dir / "plain-mask.png"));
  run = RunDefringe(dir.path(), {"in.png", "-o", "-", "--sync"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto plain = fixtures::ReadBytes(dir / "plain.png");
  // The whole of standard output must equal the file, so no message may be mixed into the image
  // there.
  EXPECT_EQ(run.out, std::string(plain.begin(), plain.end()));
  writeLines(dir / "one.txt", {"in.png"});
  run = RunDefringe(dir.path(), {"--files-from", "one.txt", "-d", "out", "--sync"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::ReadBytes(dir / "out/in.png"), fixtures::ReadBytes(dir / "plain.png"));
}

}  // namespace
