// FilterMemoryFullTest.cpp: the filter's std::bad_alloc inside a run.
//
// This program replaces the global operator new (all its forms, on top of
// malloc and free, so that sanitizers see matching pairs). Array new can be
// told to fail: the filter takes all its working storage with array new, so
// its allocations raise std::bad_alloc at a chosen point while the rest of
// the process (the Win32 layer's own bookkeeping, the test framework) keeps
// its memory. The command must catch it, give back the result record and
// report "Memory full".
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bitmap/LBitmapData.h"
#include "platform/test_hooks.h"
#include "plugin/FringeRemovalCommand.h"
#include "plugin/HostMessages.h"
#include "testing/FringeFixture.h"
#include "testing/LuaHarness.h"

namespace {

// 0: never fail. n > 0: the n-th array allocation from now fails, and all
// after it.
unsigned long g_failFrom = 0;
unsigned long g_count = 0;

void armNew(unsigned long nth) {
  g_count = 0;
  g_failFrom = nth;
}

void* allocate(std::size_t size) {
  // Requests of the "largest possible size" must fail as in a real heap,
  // without asking a sanitizer's allocator, which would end the program.
  if (size > (std::size_t{1} << 40)) throw std::bad_alloc();
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) {
  if (g_failFrom != 0 && ++g_count >= g_failFrom) throw std::bad_alloc();
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

TEST(FilterMemoryFull, EachAllocationOfTheFilterEndsTheRunCleanly) {
  const long baseline = FrTestLiveGlobalBlocks();
  {
    LuaHarness lua;
    lua_State* L = lua.state();
    ::testing::internal::CaptureStdout();
    register_in_engine(L);
    ::testing::internal::GetCapturedStdout();
    lua.setGlobalBitmap("src", fringe::makeImage(60, 600));

    // A first run builds whatever lives for the process (the logger).
    lua.run("assert(FringeRemoval(src))");
    const std::vector<std::string> ok = lua.takeMessages();
    ASSERT_FALSE(ok.empty());
    ASSERT_EQ(ok.back(), "FringeRemoval:OK");

    lua.run("collectgarbage('collect')");
    const long live = FrTestLiveGlobalBlocks();
    bool succeeded = false;
    unsigned long nth = 1;
    for (; nth <= 64 && !succeeded; ++nth) {
      lastReportedPercent = 0;
      const int top = lua_gettop(L);
      lua_getglobal(L, "FringeRemoval");
      lua_getglobal(L, "src");
      armNew(nth);
      const int status = lua_pcall(L, 1, LUA_MULTRET, 0);
      armNew(0);
      ASSERT_EQ(status, 0) << lua_tostring(L, -1);
      const int results = lua_gettop(L) - top;
      lua_settop(L, top);
      const std::vector<std::string> messages = lua.takeMessages();
      if (results == 1) {
        succeeded = true;
        EXPECT_EQ(messages, std::vector<std::string>{"FringeRemoval:OK"}) << nth;
      } else {
        EXPECT_EQ(results, 0) << nth;
        EXPECT_EQ(messages, std::vector<std::string>{"FringeRemoval:FAIL - Memory full"}) << nth;
      }
      lua.run("collectgarbage('collect')");
      EXPECT_EQ(FrTestLiveGlobalBlocks(), live) << "after failing allocation " << nth;
    }
    EXPECT_TRUE(succeeded) << "the filter allocates more than 64 arrays per run";
    EXPECT_GT(nth, 2u) << "no allocation of the filter was failed";
  }
  EXPECT_EQ(FrTestLiveGlobalBlocks(), baseline);
}

}  // namespace
