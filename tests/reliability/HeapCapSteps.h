// HeapCapSteps.h: how the Lua out-of-memory tests raise the heap cap.
//
// Each attempt runs with Lua's heap capped at what is in use plus
// attempt × kStep bytes, until the code runs through or kMostAttempts
// attempts have failed.
#ifndef FR_TESTS_RELIABILITY_HEAPCAPSTEPS_H
#define FR_TESTS_RELIABILITY_HEAPCAPSTEPS_H

#include <cstddef>

namespace reliability {

// The cap grows by this many bytes per attempt: below the size of the
// interpreter's smallest objects, so no allocation point is stepped over.
constexpr std::size_t kStep = 8;
constexpr int kMostAttempts = 20000;

}  // namespace reliability

#endif  // FR_TESTS_RELIABILITY_HEAPCAPSTEPS_H
