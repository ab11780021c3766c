// Shard.cpp: a balanced split of a batch that does not depend on its order.
#include "cli/Shard.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <queue>
#include <utility>

namespace fr::cli {
namespace {

// 64-bit FNV-1a: the same value on every machine and in every build.
std::uint64_t stableHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Items of one key form a unit, found by the key's hash: keys are not
// copied, so that a task of a large array holds little more than its list.
// (Two keys of one 64-bit hash would share a part: harmless, and rare.)
struct Unit {
  std::uint64_t hash;
  std::uint64_t weight;  // at least 1 per item, so that empty files spread too
};

bool heavierFirst(const Unit& a, const Unit& b) {
  if (a.weight != b.weight) return a.weight > b.weight;
  return a.hash < b.hash;
}

}  // namespace

bool ParseShard(const std::string& text, ShardSpec* spec, std::string* error) {
  unsigned k = 0;
  unsigned n = 0;
  char slash = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%u%c%u%c", &k, &slash, &n, &extra) != 3 || slash != '/' ||
      text.find_first_not_of("0123456789/") != std::string::npos || k < 1 || k > n) {
    *error = "--shard takes K/N, with K from 1 to N (for example 3/8)";
    return false;
  }
  spec->index = k;
  spec->count = n;
  return true;
}

std::vector<std::size_t> ShardMembers(const std::vector<ShardItem>& items, ShardSpec spec) {
  std::vector<Unit> hashes;
  hashes.reserve(items.size());
  for (const ShardItem& item : items) {
    hashes.push_back({stableHash(item.key), std::max<std::uint64_t>(1, item.weight)});
  }
  // Units: the items of one hash, their weights added up.
  std::vector<Unit> units = hashes;
  std::sort(units.begin(), units.end(),
            [](const Unit& a, const Unit& b) { return a.hash < b.hash; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (kept != 0 && units[kept - 1].hash == units[i].hash) {
      units[kept - 1].weight += units[i].weight;
    } else {
      units[kept++] = units[i];
    }
  }
  units.resize(kept);
  std::sort(units.begin(), units.end(), heavierFirst);

  // Each unit to the part with the least work so far; ties: the lowest part.
  using Load = std::pair<std::uint64_t, unsigned>;  // (work, part)
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> parts;
  for (unsigned part = 1; part <= spec.count; ++part) parts.push({0, part});
  std::vector<std::uint64_t> mine;
  for (const Unit& unit : units) {
    Load lightest = parts.top();
    parts.pop();
    if (lightest.second == spec.index) mine.push_back(unit.hash);
    lightest.first += unit.weight;
    parts.push(lightest);
  }
  std::sort(mine.begin(), mine.end());

  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (std::binary_search(mine.begin(), mine.end(), hashes[i].hash)) members.push_back(i);
  }
  return members;
}

}  // namespace fr::cli
