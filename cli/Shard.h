// Shard.h: the K-th of N parts of a batch (--shard K/N), for job arrays
// that split one archive among many tasks.
//
// Every task of an array plans the same whole list and keeps its own part,
// so the parts must come out the same in every task whatever order the list
// is in, be disjoint, cover the list, and carry about equal work. Work is
// weighed by file size: the items are put in the order of a 64-bit hash of
// their keys (which no list order changes), and that sequence is cut into N
// runs of equal work; an item belongs to the run in which the middle of its
// work falls. No part is more than one item's weight off an even split.
//
// The cuts move only as far as the work changes: a file that grows, shrinks
// (a broken scan replaced) or joins the list moves at most the few items
// that sit at a cut into the neighbouring part. A rerun of one task after
// such a change may therefore miss a file that moved; a rerun of the whole
// array with --skip-existing never does.
//
// Items with the same key form one unit and stay together (two inputs that
// would write one output are then refused by one task, not written by two).
// A file's key is the path that its output mirrors, relative to the output
// folder, without its extension (ShardKey): the spelling of -d and the
// output format never move a file to another part.
//
// Thread safety: pure functions.
#ifndef FR_CLI_SHARD_H
#define FR_CLI_SHARD_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fr::cli {

struct ShardSpec {
  unsigned index = 0;  // 1 to count
  unsigned count = 0;  // 0: no sharding, the whole batch
};

// Parses "K/N" (1 <= K <= N). False with a reason otherwise.
bool ParseShard(const std::string& text, ShardSpec* spec, std::string* error);

// The key of a file whose output mirrors `relative` below the output
// folder (FileList.h's MirroredPath, or the path below a folder argument):
// the path made lexically normal, with '/' between its parts and its
// extension taken away, so that a.tif and a.png, which --format can make
// one output, share a key.
std::string ShardKey(const std::filesystem::path& relative);

struct ShardItem {
  std::string key;           // what identifies the item (its ShardKey)
  std::uint64_t weight = 0;  // its work (the input's size in bytes)
};

// The positions in `items` of the members of part `spec.index`, in the
// order of `items`. REQUIRES: 1 <= spec.index <= spec.count.
std::vector<std::size_t> ShardMembers(const std::vector<ShardItem>& items, ShardSpec spec);

// The part (1 to `count`) of every item of `items`, in their order: the
// parts of ShardMembers for every K at once. REQUIRES: count >= 1.
std::vector<unsigned> ShardParts(const std::vector<ShardItem>& items, unsigned count);

// The same from each item's ShardHash of its key and its weight, for a
// caller that would rather not hold the keys (a plan of millions of names).
struct HashedItem {
  std::uint64_t hash = 0;
  std::uint64_t weight = 0;
};
std::uint64_t ShardHash(const std::string& key);
std::vector<unsigned> ShardParts(const std::vector<HashedItem>& items, unsigned count);

}  // namespace fr::cli

#endif  // FR_CLI_SHARD_H
