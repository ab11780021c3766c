// AddressLimit.h: an address-space limit for death tests that run a
// pipeline where the system refuses memory or threads (Linux).
#ifndef FR_TESTS_PIPELINE_ADDRESS_LIMIT_H
#define FR_TESTS_PIPELINE_ADDRESS_LIMIT_H

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace addresslimit {

// The bytes of address space this process has mapped (/proc/self/statm);
// 0 when that cannot be read.
inline std::uint64_t MappedBytes() {
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? std::uint64_t{pages} * 4096 : 0;
}

// In a child: limits the address space to `room` bytes above what is
// mapped; exits 3 when it cannot.
inline void LimitAddressSpace(std::uint64_t room) {
  const std::uint64_t mapped = MappedBytes();
  rlimit limit;
  limit.rlim_cur = mapped + room;
  limit.rlim_max = RLIM_INFINITY;
  if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
}

// The same, and exits 4 when another thread can still start: the limit
// must leave no room for a thread's stack, or nothing would be shown.
inline void LeaveNoRoomForThreads(std::uint64_t room) {
  LimitAddressSpace(room);
  try {
    std::thread([] {}).join();
    std::_Exit(4);
  } catch (const std::system_error&) {
  }
}

}  // namespace addresslimit

#endif  // FR_TESTS_PIPELINE_ADDRESS_LIMIT_H
