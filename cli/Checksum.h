// Checksum.h: the checksum that a report records for each output it wrote,
// so that a rerun can tell the file it finds under an output's name from the
// one the report wrote (--verify-existing).
//
// XXH64 (seed 0): a fast non-cryptographic 64-bit hash, about as fast as the
// file can be read from the page cache. It tells a short or damaged output
// from the one written, not a file forged to match.
//
// Thread safety: a Checksum is one caller's; HashFile is a pure function of
// the file's bytes.
#ifndef FR_CLI_CHECKSUM_H
#define FR_CLI_CHECKSUM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fr::cli {

class Checksum {
 public:
  void Add(const void* data, std::size_t size);
  std::uint64_t Value() const;

 private:
  std::uint64_t v_[4] = {0x9E3779B185EBCA87ull + 0xC2B2AE3D27D4EB4Full, 0xC2B2AE3D27D4EB4Full, 0,
                         0 - 0x9E3779B185EBCA87ull};
  std::uint64_t total_ = 0;
  unsigned char buffer_[32] = {};
  std::size_t buffered_ = 0;
};

// The checksum as a report writes it: "xxh64:" and 16 lower-case hex digits.
std::string ChecksumText(std::uint64_t value);

// The size and checksum of the file at `path`; false with a reason when it
// cannot be read.
bool HashFile(const std::string& path, std::uint64_t* size, std::string* checksum,
              std::string* error);

}  // namespace fr::cli

#endif  // FR_CLI_CHECKSUM_H
