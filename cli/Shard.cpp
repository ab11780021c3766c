// Shard.cpp: a balanced split of a batch that does not depend on its order.
#include "cli/Shard.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>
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

struct Unit {
  const std::string* key;
  std::uint64_t hash;
  std::uint64_t weight;  // at least 1, so that empty files spread too
};

bool heavierFirst(const Unit& a, const Unit& b) {
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.hash != b.hash) return a.hash < b.hash;
  return *a.key < *b.key;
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
  // Units by key, their weights added up.
  std::unordered_map<std::string, std::uint64_t> weights;
  for (const ShardItem& item : items) weights[item.key] += std::max<std::uint64_t>(1, item.weight);
  std::vector<Unit> units;
  units.reserve(weights.size());
  for (const auto& [key, weight] : weights) units.push_back({&key, stableHash(key), weight});
  std::sort(units.begin(), units.end(), heavierFirst);

  // Each unit to the part with the least work so far; ties: the lowest part.
  using Load = std::pair<std::uint64_t, unsigned>;  // (work, part)
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> parts;
  for (unsigned part = 1; part <= spec.count; ++part) parts.push({0, part});
  std::unordered_set<std::string> mine;
  for (const Unit& unit : units) {
    Load lightest = parts.top();
    parts.pop();
    if (lightest.second == spec.index) mine.insert(*unit.key);
    lightest.first += unit.weight;
    parts.push(lightest);
  }

  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (mine.count(items[i].key) != 0) members.push_back(i);
  }
  return members;
}

}  // namespace fr::cli
