// Shard.h: the K-th of N parts of a batch (--shard K/N), for job arrays
// that split one archive among many tasks.
//
// Every task of an array plans the same whole list and keeps its own part,
// so the parts must come out the same in every task whatever order the list
// is in, be disjoint, cover the list, and carry about equal work. Work is
// weighed by file size: the items are sorted by size, largest first (equal
// sizes by a 64-bit hash of the key), and each goes to the part
// that has the least work so far (the lowest number on a tie). No part is
// ever more than one item's weight above an even split. Items with the same
// key form one unit and stay together (two inputs that would write one
// output are then refused by one task, not written by two).
//
// Thread safety: pure functions.
#ifndef FR_CLI_SHARD_H
#define FR_CLI_SHARD_H

#include <cstdint>
#include <string>
#include <vector>

namespace fr::cli {

struct ShardSpec {
  unsigned index = 0;  // 1 to count
  unsigned count = 0;  // 0: no sharding, the whole batch
};

// Parses "K/N" (1 <= K <= N). False with a reason otherwise.
bool ParseShard(const std::string& text, ShardSpec* spec, std::string* error);

struct ShardItem {
  std::string key;           // what identifies the item (its output path)
  std::uint64_t weight = 0;  // its work (the input's size in bytes)
};

// The positions in `items` of the members of part `spec.index`, in the
// order of `items`. REQUIRES: 1 <= spec.index <= spec.count.
std::vector<std::size_t> ShardMembers(const std::vector<ShardItem>& items, ShardSpec spec);

}  // namespace fr::cli

#endif  // FR_CLI_SHARD_H
