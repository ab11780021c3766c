// AllocationSweepTest.cpp: every allocation of a FringeRemoval or a
// FringeRealign run failed in
// turn, once alone (transient) and once with every later one (persistent),
// in Win32 global memory (the records) and in operator new (the filter's
// working storage, the Win32 layer's tables).
//
// After each run: the host heard ":OK" with a correct result, or
// ":FAIL - Memory full" / ":FAIL" and no value; no Lua error escaped; the
// source is unchanged; the stack holds exactly the results; and once they
// are dropped and collected, nothing is left: global blocks, operator-new
// blocks, events and file descriptors are back to where they started. The
// sweep ends at the first N that the run never reaches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/LBitmapData.h"
#include "platform/test_hooks.h"
#include "platform/win32.h"
#include "testing/CountingNew.h"
#include "testing/PluginState.h"

namespace reliability {
namespace {

enum class Heap { kGlobal, kNew };

struct SweepCase {
  const char* name;
  Heap heap;
  bool persistent;
  std::uint32_t height;  // 60: one strip; 401: fifty strips and a closing one
  std::uint32_t dpi;
  const char* command = "FringeRemoval";
};

constexpr unsigned long kMostPoints = 5000;

void arm(Heap heap, unsigned long nth, bool persistent) {
  if (heap == Heap::kGlobal) {
    FrTestFailGlobalAlloc(nth, persistent ? 1 : 0);
  } else {
    counting_new::ArmFailure(nth, persistent);
  }
}

struct RunResult {
  int status = 0;
  int results = 0;
  bool reached = false;        // the run made allocation N
  bool resultMatches = false;  // the result's pixels are the expected ones
};

// command(src) with allocation `nth` failed; leaves the results on the
// stack above `top`. Nothing here allocates while the failure is armed.
RunResult runCommand(PluginState& lua, const char* command, Heap heap, unsigned long nth,
                     bool persistent, const std::vector<unsigned char>& expected) {
  lua_State* L = lua.L();
  RunResult r;
  const int top = lua_gettop(L);
  lua_getfield(L, LUA_GLOBALSINDEX, command);
  lua_getfield(L, LUA_GLOBALSINDEX, "src");
  lua.ClearMessages();
  const unsigned long globalBefore = FrTestGlobalAllocCalls();
  arm(heap, nth, persistent);
  r.status = lua_pcall(L, 1, LUA_MULTRET, 0);
  const unsigned long calls = heap == Heap::kGlobal ? FrTestGlobalAllocCalls() - globalBefore
                                                    : counting_new::CallsSinceArming();
  arm(heap, 0, false);
  r.reached = calls >= nth;
  r.results = lua_gettop(L) - top;
  if (r.status == 0 && r.results == 1) {
    const auto* box = static_cast<const BitmapBox*>(luaL_checkudata(L, -1, FR_LBITMAPDATA));
    const BitmapData* result = box->record;
    std::size_t bytes = 0;
    r.resultMatches = result != nullptr && result->pixelBytes(&bytes) && bytes == expected.size() &&
                      std::memcmp(result->pixels, expected.data(), bytes) == 0;
  }
  return r;
}

class AllocationSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationSweep, EveryFailedAllocationEndsTheRunCleanly) {
  const SweepCase& c = GetParam();
  PluginState lua;
  lua_State* L = lua.L();
  lua.SetGlobalBitmap("src", MakeFringePage(15, c.height, c.dpi));
  const BitmapData* source = lua.GlobalRecord("src");
  ASSERT_NE(source, nullptr);
  const std::vector<unsigned char> before = PixelsOf(*source);

  // The first run builds what lives as long as the process (the loggers and
  // their log file) and gives the result that every completed run must give.
  const std::string ok = std::string(c.command) + ":OK";
  const std::string memoryFull = std::string(c.command) + ":FAIL - Memory full";
  const std::string failed = std::string(c.command) + ":FAIL";
  ASSERT_EQ(lua.Run(("reference = assert(" + std::string(c.command) + "(src))").c_str()), 0);
  const std::vector<unsigned char> expected = PixelsOf(*lua.GlobalRecord("reference"));
  // The fixture is aligned: the realigning filter finds no shift in it and
  // copies, but its estimate and copy still allocate.
  if (std::strcmp(c.command, "FringeRemoval") == 0) {
    ASSERT_NE(expected, before) << "the fixture has no fringe to correct";
  }
  ASSERT_EQ(lua.Run("reference = nil"), 0);
  lua.Collect();
  const Accounting baseline = Accounting::Now();

  unsigned long failedRuns = 0;
  unsigned long nth = 1;
  for (; nth < kMostPoints; ++nth) {
    const int top = lua_gettop(L);
    const RunResult r = runCommand(lua, c.command, c.heap, nth, c.persistent, expected);
    ASSERT_EQ(r.status, 0) << "a Lua error escaped at allocation " << nth << ": "
                           << lua_tostring(L, -1);
    const char* last = lua.LastMessage();
    if (r.results == 1) {
      EXPECT_TRUE(r.resultMatches) << "wrong result with allocation " << nth << " failed";
      EXPECT_EQ(last, ok) << nth;
    } else {
      EXPECT_EQ(r.results, 0) << nth;
      EXPECT_TRUE(last == memoryFull || last == failed)
          << "allocation " << nth << " failed, last message '" << last << "'";
      ++failedRuns;
    }
    lua_settop(L, top);
    lua.Collect();
    EXPECT_EQ(PixelsOf(*source), before) << "source changed, allocation " << nth;
    EXPECT_EQ(Accounting::Now(), baseline) << "left behind with allocation " << nth << " failed";
    if (::testing::Test::HasFailure() || !r.reached) break;
  }
  EXPECT_LT(nth, kMostPoints);
  EXPECT_GT(failedRuns, 0u) << "no failed allocation made the run fail";
  const unsigned long points = nth - 1;
  std::printf("[ figures  ] %s: %lu allocation points failed, %lu runs refused, %lu completed\n",
              c.name, points, failedRuns, points - failedRuns);
  RecordProperty("allocation_points", static_cast<int>(points));
  RecordProperty("refused_runs", static_cast<int>(failedRuns));
}

const SweepCase kSweeps[] = {
    {"GlobalTransientOneStrip", Heap::kGlobal, false, 60, 200},
    {"GlobalPersistentOneStrip", Heap::kGlobal, true, 60, 200},
    {"GlobalTransientStrips", Heap::kGlobal, false, 401, 200},
    {"GlobalPersistentStrips", Heap::kGlobal, true, 401, 200},
    {"NewTransientOneStrip", Heap::kNew, false, 60, 200},
    {"NewPersistentOneStrip", Heap::kNew, true, 60, 200},
    {"NewTransientStrips", Heap::kNew, false, 401, 200},
    {"NewPersistentStrips", Heap::kNew, true, 401, 200},
    {"RealignGlobalTransientStrips", Heap::kGlobal, false, 401, 200, "FringeRealign"},
    {"RealignGlobalPersistentStrips", Heap::kGlobal, true, 401, 200, "FringeRealign"},
    {"RealignNewTransientOneStrip", Heap::kNew, false, 60, 200, "FringeRealign"},
    {"RealignNewPersistentOneStrip", Heap::kNew, true, 60, 200, "FringeRealign"},
    {"RealignNewTransientStrips", Heap::kNew, false, 401, 200, "FringeRealign"},
    {"RealignNewPersistentStrips", Heap::kNew, true, 401, 200, "FringeRealign"},
};

INSTANTIATE_TEST_SUITE_P(Reliability, AllocationSweep, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace reliability
