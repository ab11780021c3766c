// FailingAllocator.cpp: see FailingAllocator.h.
#include "tests/engine/FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

unsigned int countdown = 0;

void* allocate(std::size_t size) {
  if (countdown != 0 && --countdown == 0) throw std::bad_alloc();
  // Within a few bytes of 4 GB or beyond: what CVector asks for when a
  // count does not fit 32 bits, on 32-bit and 64-bit builds alike.
  if (size >= std::size_t{0xFFFFFF00u}) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void failAllocation(unsigned int nth) { countdown = nth; }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
