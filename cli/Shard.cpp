// Shard.cpp: a balanced split of a batch that does not depend on its order.
#include "cli/Shard.h"

#include <algorithm>
#include <cstdio>

namespace fr::cli {
namespace {

// 64-bit FNV-1a with a final mix (so that names that differ in their last
// letters land far apart): the same value on every machine and build.
std::uint64_t stableHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

// Items of one key form a unit, found by the key's hash: keys are not
// copied, so that a task of a large array holds little more than its list.
// (Two keys of one 64-bit hash would share a part: harmless, and rare.)
struct Unit {
  std::uint64_t hash;
  std::uint64_t weight;  // at least 1 per item, so that empty files spread too
};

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

std::string ShardKey(const std::filesystem::path& relative) {
  return relative.lexically_normal().replace_extension().generic_string();
}

std::uint64_t ShardHash(const std::string& key) { return stableHash(key); }

std::vector<unsigned> ShardParts(const std::vector<ShardItem>& items, unsigned count) {
  std::vector<HashedItem> hashed;
  hashed.reserve(items.size());
  for (const ShardItem& item : items) hashed.push_back({stableHash(item.key), item.weight});
  return ShardParts(hashed, count);
}

std::vector<unsigned> ShardParts(const std::vector<HashedItem>& items, unsigned count) {
  std::vector<Unit> hashes;
  hashes.reserve(items.size());
  for (const HashedItem& item : items) {
    hashes.push_back({item.hash, std::max<std::uint64_t>(1, item.weight)});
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

  // In hash order, the parts are runs of equal work: a unit goes to the part
  // in which the middle of its work falls. A change in one file's size or a
  // file more moves the cuts by that much, so only units at a cut can change
  // parts; every other file stays where it was. A unit's part is kept in
  // its weight's place, which the items then look up by hash.
  double total = 0.0;
  for (const Unit& unit : units) total += static_cast<double>(unit.weight);
  double before = 0.0;
  for (Unit& unit : units) {
    const double middle = before + static_cast<double>(unit.weight) / 2.0;
    before += static_cast<double>(unit.weight);
    const double at = middle / total * static_cast<double>(count);
    unit.weight = std::min(count, static_cast<unsigned>(at) + 1);
  }
  std::vector<unsigned> parts;
  parts.reserve(items.size());
  for (const Unit& item : hashes) {
    const auto it = std::lower_bound(units.begin(), units.end(), item.hash,
                                     [](const Unit& u, std::uint64_t h) { return u.hash < h; });
    parts.push_back(static_cast<unsigned>(it->weight));
  }
  return parts;
}

std::vector<std::size_t> ShardMembers(const std::vector<ShardItem>& items, ShardSpec spec) {
  const std::vector<unsigned> parts = ShardParts(items, spec.count);
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (parts[i] == spec.index) members.push_back(i);
  }
  return members;
}

}  // namespace fr::cli
