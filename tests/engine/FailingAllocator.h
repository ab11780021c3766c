// FailingAllocator.h: the engine tests' replacement of the global operator
// new, with failure injection.
//
// Like a 32-bit process, it never hands out (nearly) 4 GB or more: such a
// request throws std::bad_alloc at once, so the tests of oversized requests
// allocate nothing and run the same with and without AddressSanitizer.
// Thread safety: none; the engine tests run on one thread.
#ifndef FR_TESTS_ENGINE_FAILINGALLOCATOR_H
#define FR_TESTS_ENGINE_FAILINGALLOCATOR_H

#include <cstddef>

// Makes allocation number nth (1-based, counted from this call) throw
// std::bad_alloc; 0 disarms.
void failAllocation(unsigned int nth);

#endif  // FR_TESTS_ENGINE_FAILINGALLOCATOR_H
