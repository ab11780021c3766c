// CountingNew.cpp: see CountingNew.h.
#include "testing/CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<unsigned long> g_calls{0};
std::atomic<unsigned long> g_failNth{0};
std::atomic<bool> g_persistent{false};
std::atomic<long> g_live{0};

// Sizes a real 32-bit heap could never give: the engine asks for the
// largest count when a size does not fit 32 bits, and a sanitizer's
// allocator would end the program on such a request instead of failing.
constexpr std::size_t kLargestBlock = std::size_t{1} << 32;

void* allocate(std::size_t size) noexcept {
  const unsigned long call = ++g_calls;
  const unsigned long nth = g_failNth.load();
  if (nth != 0 && (call == nth || (g_persistent.load() && call > nth))) return nullptr;
  if (size >= kLargestBlock) return nullptr;
  void* block = std::malloc(size != 0 ? size : 1);
  if (block != nullptr) ++g_live;
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  --g_live;
  std::free(block);
}

void* allocateOrThrow(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace counting_new {

void ArmFailure(unsigned long nth, bool persistent) {
  g_failNth.store(0);
  g_calls.store(0);
  g_persistent.store(persistent);
  g_failNth.store(nth);
}

unsigned long CallsSinceArming() { return g_calls.load(); }

long LiveBlocks() { return g_live.load(); }

}  // namespace counting_new

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
