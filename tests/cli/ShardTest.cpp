// ShardTest.cpp: the parts of a sharded batch, on in-memory cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/Shard.h"

namespace {

using fr::cli::ShardItem;
using fr::cli::ShardMembers;
using fr::cli::ShardSpec;

// The part number of every key, over all parts of `count`.
std::map<std::string, unsigned> partsOf(const std::vector<ShardItem>& items, unsigned count) {
  std::map<std::string, unsigned> part;
  for (unsigned k = 1; k <= count; ++k) {
    for (const std::size_t i : ShardMembers(items, {k, count})) {
      const auto [it, fresh] = part.emplace(items[i].key, k);
      EXPECT_TRUE(fresh || it->second == k)
          << items[i].key << " in parts " << it->second << " and " << k;
    }
  }
  return part;
}

std::vector<ShardItem> archive(std::size_t files, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<ShardItem> items;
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
  for (const std::size_t files : {0u, 1u, 3u, 10u, 500u}) {
    for (const unsigned count : {1u, 2u, 4u, 7u, 16u}) {
      std::vector<ShardItem> items = archive(files, files * 31 + count);
      const auto parts = partsOf(items, count);
      EXPECT_EQ(parts.size(), files) << files << " files in " << count << " parts";

      std::vector<ShardItem> shuffled = items;
      std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(count));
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
      EXPECT_GE(work + largest, total / count) << count << " parts";
    }
    // Pages of one size: the parts differ by one page at most.
    for (ShardItem& item : items) item.weight = 1000;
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
  items.push_back({"vol9/new.tif", 3'000'000});
  const auto after = partsOf(items, count);
  std::size_t moved = 0;
  for (const auto& [key, part] : before) moved += after.at(key) != part;
  // Each of the 7 cuts moves by less than one page: at most one file each.
  EXPECT_LE(moved, count - 1u);
}

TEST(ShardTest, ItemsOfOneKeyStayTogetherAndEmptyFilesSpread) {
  std::vector<ShardItem> empty;
  for (int i = 0; i < 40; ++i) empty.push_back({"empty" + std::to_string(i), 0});
  for (unsigned k = 1; k <= 4; ++k) {
    EXPECT_EQ(ShardMembers(empty, {k, 4}).size(), 10u) << "empty files count as work too";
  }

  std::vector<ShardItem> items = archive(30, 5);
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
  EXPECT_EQ(together, 2u);
}

TEST(ShardTest, ParsesKOfN) {
  struct Case {
    const char* text;
    bool ok;
    unsigned index;
    unsigned count;
  };
  for (const Case c : {Case{"1/1", true, 1, 1}, Case{"3/8", true, 3, 8}, Case{"8/8", true, 8, 8},
                       Case{"0/4", false, 0, 0}, Case{"5/4", false, 0, 0}, Case{"1/0", false, 0, 0},
                       Case{"-1/4", false, 0, 0}, Case{"+1/4", false, 0, 0}, Case{"2", false, 0, 0},
                       Case{"2/4/", false, 0, 0}, Case{" 2/4", false, 0, 0},
                       Case{"2/4x", false, 0, 0}, Case{"", false, 0, 0}}) {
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

}  // namespace
