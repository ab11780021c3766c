// LuaOutOfMemoryTest.cpp: the script functions in an interpreter that runs out
// of memory. Each snippet runs with Lua's heap capped a little above what
// is in use, the cap raised step by step until the snippet runs through.
//
// Every attempt must end in success or in the interpreter's memory error
// (never another error, never a crash), and once the cap is lifted and the
// garbage collected nothing may be left: no global block, no operator-new
// block (so no filter object whose destructor a longjmp skipped), no event,
// no file descriptor, no doubly released record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bitmap/LBitmapData.h"
#include "host/ScriptFunctions.h"
#include "platform/win32.h"
#include "plugin/FringeRemovalCommand.h"
#include "testing/PluginState.h"
#include "tests/reliability/HeapCapSteps.h"

namespace reliability {
namespace {

struct Snippet {
  const char* name;
  const char* chunk;  // locals only, so that a collection frees everything
};

const Snippet kSnippets[] = {
    {"FringeRemoval",
     "local r = FringeRemoval(src) assert(r and r:Width() == 15 and r:IsEqual(r))"},
    {"FringeRemovalRefusal", "assert(FringeRemoval(gray) == nil)"},
    {"Getters",
     "assert(src:Width() == 15 and src:Height() == 12 and src:Padding() == 4 and"
     " src:Stride() == 48 and src:Bpp() == 24 and src:Resolution() == 200)"
     " assert(src:IsRGB() and not src:IsGray() and not src:IsIndexed() and not src:IsBW())"},
    {"GetColorAndIsEqual",
     "local c = src:GetColor(4, 1) assert(c[1] == 200 and c[2] == 60 and c[3] == 60)"
     " assert(src:IsEqual(src) and not src:IsEqual(gray))"},
    {"EmptiedObject",
     "local b = CreateBitmap(2, 2, 3) b:Delete()"
     " assert(b:GetColor(0, 0) == nil and b:IsEqual(src) == false and b:Width() == nil)"},
    {"ToStringAndGc",
     "local b = CreateBitmap(2, 2, 5) assert(tostring(b):find('LBitmapData: ', 1, true))"
     " debug.getmetatable(b).__gc(b) assert(b:Height() == nil)"},
    {"BytesAndPalette",
     "local b = CreateBitmap(4, 3, 8, 300) WriteBytes(b, 1, 'xyz')"
     " assert(ReadBytes(b, 0, 4) == '\\0xyz') SetPalette(b, {{1, 2, 3}, {4, 5, 6}})"
     " assert(b:GetColor(0, 0)[1] == 1)"},
    {"Files",
     "local b = CreateBitmap(3, 2, 3) assert(SaveBitmap(b, path))"
     " local c = assert(LoadBitmap(path)) assert(c:IsEqual(b))"
     " local none, why = LoadBitmap(path .. '.missing') assert(none == nil and why)"},
    {"Cancelled", "assert(RequestCancel()) assert(FringeRemoval(src) == nil)"},
};

class LuaOutOfMemory : public ::testing::TestWithParam<Snippet> {};

TEST_P(LuaOutOfMemory, EveryCapEndsInSuccessOrAMemoryErrorAndLeavesNothing) {
  const Snippet& snippet = GetParam();
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("fr-luamem-" + std::to_string(GetCurrentProcessId()) + ".ppm"))
                               .string();
  {
    PluginState lua(/*hostFunctions=*/true);
    lua.SetGlobalBitmap("src", MakeFringePage(15, 12, 200));
    lua.SetGlobalBitmap("gray", MakeRecord(4, 4, bfGray, 4, 200));
    lua_pushstring(lua.L(), path.c_str());
    lua_setfield(lua.L(), LUA_GLOBALSINDEX, "path");
    // One uncapped run first: it builds what lives for the process (the
    // loggers, the cancellation event) and proves the snippet right.
    char error[512] = "";
    ASSERT_EQ(lua.Run(snippet.chunk, error, sizeof error), 0) << error;
    lua.Collect();
    const Accounting baseline = Accounting::Now();
    const int top = lua_gettop(lua.L());

    int attempts = 0;
    int status = LUA_ERRMEM;
    for (; attempts < kMostAttempts && status != 0; ++attempts) {
      lua.Collect();
      lua.SetHeapCap(lua.HeapUsed() + static_cast<std::size_t>(attempts) * kStep);
      status = lua.Run(snippet.chunk, error, sizeof error);
      lua.RemoveHeapCap();
      ASSERT_TRUE(status == 0 || status == LUA_ERRMEM)
          << "attempt " << attempts << " ended in status " << status << ": " << error;
      EXPECT_EQ(lua_gettop(lua.L()), top);
      lua.Collect();
      ASSERT_EQ(Accounting::Now(), baseline) << "left behind after attempt " << attempts;
    }
    EXPECT_EQ(status, 0) << "still out of memory after " << attempts << " attempts";
    EXPECT_GT(attempts, 1) << "the snippet never ran out of memory";
    std::printf("[ figures  ] %s: %d caps, %zu bytes apart\n", snippet.name, attempts, kStep);
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Reliability, LuaOutOfMemory, ::testing::ValuesIn(kSnippets),
                         [](const ::testing::TestParamInfo<Snippet>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace reliability
