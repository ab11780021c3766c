// memory.cpp: GlobalAlloc / GlobalFree over the C heap, with the accounting
// and the fault injection of platform/test_hooks.h.
//
// Every live block is kept in a table with its size, so that GlobalFree of a
// block that was never handed out, or is freed twice, is refused (the handle
// comes back with ERROR_INVALID_HANDLE, as on Windows) instead of corrupting
// the heap, that GlobalSize tells a block of ours from any other pointer, and
// that the live-block count is exact.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "platform/posix/internal.h"
#include "platform/test_hooks.h"

namespace {

// Larger requests fail at once with ERROR_NOT_ENOUGH_MEMORY: no scan comes
// near it, and the sanitizers' allocator aborts on such sizes instead of
// returning null.
constexpr SIZE_T kMaxBlockBytes = (sizeof(void*) >= 8) ? (SIZE_T{1} << 40) : (SIZE_T{3} << 29);

struct BlockTable {
  std::mutex mutex;
  std::unordered_map<void*, SIZE_T> live;  // block -> the size asked for
};

// Never destroyed: modules that are torn down at process exit may still give
// blocks back after this library's own static destructors would have run.
BlockTable& Blocks() {
  static BlockTable* table = new BlockTable;
  return *table;
}

std::atomic<unsigned long> g_calls{0};
std::atomic<long> g_liveBlocks{0};
std::atomic<unsigned long> g_refusedFrees{0};
// Fault injection: the call number (counted from g_armedAt) that fails.
std::atomic<unsigned long> g_failNth{0};
std::atomic<unsigned long> g_armedAt{0};
std::atomic<bool> g_failPersistent{false};

bool InjectedFailure(unsigned long callNumber) {
  const unsigned long nth = g_failNth.load();
  if (nth == 0) return false;
  const unsigned long sinceArming = callNumber - g_armedAt.load();
  return sinceArming == nth || (g_failPersistent.load() && sinceArming > nth);
}

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  const unsigned long callNumber = ++g_calls;
  if (InjectedFailure(callNumber) || dwBytes > kMaxBlockBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A block of 0 bytes is still a distinct block of its own.
  const SIZE_T bytes = dwBytes == 0 ? 1 : dwBytes;
  void* block = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    BlockTable& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.live.emplace(block, dwBytes);
  } catch (...) {
    std::free(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ++g_liveBlocks;
  return block;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  if (hMem == nullptr) return nullptr;
  {
    BlockTable& table = Blocks();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.live.erase(hMem) == 0) {
      ++g_refusedFrees;
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
  }
  std::free(hMem);
  --g_liveBlocks;
  return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  BlockTable& table = Blocks();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto block = table.live.find(hMem);
  if (block == table.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return block->second;
}

void FrTestFailGlobalAlloc(unsigned long nth, int persistent) {
  g_failNth.store(0);
  g_armedAt.store(g_calls.load());
  g_failPersistent.store(persistent != 0);
  g_failNth.store(nth);
}

unsigned long FrTestGlobalAllocCalls(void) { return g_calls.load(); }

long FrTestLiveGlobalBlocks(void) { return g_liveBlocks.load(); }

unsigned long FrTestRefusedGlobalFrees(void) { return g_refusedFrees.load(); }

}  // extern "C"
