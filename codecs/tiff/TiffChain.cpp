// TiffChain.cpp: the walk over a TIFF file's directories.
#include "codecs/tiff/TiffChain.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace fr::codecs {
namespace {

// libtiff follows at most this many directories.
constexpr std::uint32_t kMostDirectories = 1u << 20;

class ChainReader {
 public:
  ChainReader(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}

  // `bytes` unsigned bytes at `offset` in the file's byte order; false when
  // the file does not hold them.
  bool Read(std::uint64_t offset, unsigned bytes, std::uint64_t* value) {
    unsigned char raw[8] = {};
    if (offset > size_ || bytes > size_ - offset ||
        std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(raw, 1, bytes, file_) != bytes) {
      return false;
    }
    *value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned at = bigEndian ? i : bytes - 1 - i;
      *value = *value << 8 | raw[at];
    }
    return true;
  }

  bool bigEndian = false;

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

TiffChain walk(std::FILE* file, std::uint64_t fileSize) {
  TiffChain chain;
  chain.end = TiffChain::End::kCut;
  ChainReader in(file, fileSize);
  std::uint64_t order = 0;
  std::uint64_t version = 0;
  if (!in.Read(0, 2, &order) || (order != 0x4949 && order != 0x4D4D)) return chain;
  in.bigEndian = order == 0x4D4D;
  if (!in.Read(2, 2, &version) || (version != 42 && version != 43)) return chain;
  const bool big = version == 43;
  const unsigned countBytes = big ? 8 : 2;
  const unsigned entryBytes = big ? 20 : 12;
  const unsigned pointerBytes = big ? 8 : 4;
  std::uint64_t next = 0;
  if (!in.Read(big ? 8 : 4, pointerBytes, &next)) return chain;
  std::unordered_map<std::uint64_t, std::uint32_t> seen;  // offset -> directory index
  while (next != 0 && chain.directories < kMostDirectories) {
    const auto before = seen.find(next);
    if (before != seen.end()) {
      chain.end = TiffChain::End::kLoop;
      chain.offset = next;
      chain.loopsTo = before->second;
      return chain;
    }
    std::uint64_t entries = 0;
    std::uint64_t following = 0;
    // The entries are not read, only stepped over; the next pointer must be
    // in the file (an overflowing count cannot be: it is checked against
    // the file's size first).
    if (!in.Read(next, countBytes, &entries) || entries > fileSize / entryBytes ||
        !in.Read(next + countBytes + entries * entryBytes, pointerBytes, &following)) {
      chain.offset = next;
      return chain;
    }
    seen.emplace(next, chain.directories);
    ++chain.directories;
    next = following;
  }
  chain.end = TiffChain::End::kLast;
  return chain;
}

}  // namespace

TiffChain WalkTiffChain(std::FILE* file, std::uint64_t fileSize) {
  const long here = std::ftell(file);
  const TiffChain chain = walk(file, fileSize);
  if (here >= 0) std::fseek(file, here, SEEK_SET);
  return chain;
}

std::string TiffLoopNote(const TiffChain& chain) {
  const std::string pages = std::to_string(chain.directories);
  return "the chain of pages loops back to page " + std::to_string(chain.loopsTo + 1) +
         " after page " + pages + "; read as " + pages +
         (chain.directories == 1 ? " page" : " pages");
}

}  // namespace fr::codecs
