// FuzzInput.h: what every fuzz target shares: the entry point, the size
// caps, a reader of the input bytes, and the check that ends the process on
// a broken invariant.
//
// Every target caps its input at kMaxInput bytes and its images at
// kMaxPixels pixels (lines up to kMaxSide), so that the fuzzer explores
// logic, not allocation.
// Thread safety: one thread (libFuzzer runs inputs one after another).
#ifndef FR_FUZZ_FUZZINPUT_H
#define FR_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::uint64_t kMaxPixels = 100 * 100;
constexpr std::uint32_t kMaxSide = 1024;

// Ends the process with a message when `ok` is false: the fuzzer keeps the
// input as a crash, and a replay fails.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// Reads the input from the front; past the end every read gives 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | (std::uint32_t{U16()} << 16)); }
  const std::uint8_t* Rest() const { return data_ + at_; }
  std::size_t Left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace fuzz

#endif  // FR_FUZZ_FUZZINPUT_H
