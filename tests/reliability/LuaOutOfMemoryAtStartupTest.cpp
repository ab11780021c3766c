// LuaOutOfMemoryAtStartupTest.cpp: the host's start in an interpreter that
// runs out of memory. The plug-in's bitmap type and command and the host's
// script functions are installed with Lua's heap capped a little above what
// is in use, the cap raised step by step until everything is installed.
//
// Every attempt must end in a working state or in the interpreter's memory
// error (never another error, never a crash), and once the state is closed
// nothing may be left: no global block, no operator-new block, no event, no
// file descriptor.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

#include "bitmap/LBitmapData.h"
#include "host/ScriptFunctions.h"
#include "plugin/FringeRemovalCommand.h"
#include "testing/PluginState.h"
#include "tests/reliability/HeapCapSteps.h"

namespace reliability {
namespace {

// What the host does when it opens, after the standard libraries: the
// plug-in's bitmap type and command and the host's script functions, in a
// state whose heap is capped; the cap grows until everything is installed.
// (The standard libraries are opened without a cap: Lua 5.1's io library
// can close a standard stream when memory runs out while it makes
// io.stdin, io.stdout and io.stderr.)
int startPlugin(lua_State* L) {
  auto* host = static_cast<fr::host::HostState*>(lua_touserdata(L, 1));
  lua_pushcfunction(L, install_bitmap_type);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, register_in_engine);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, fr::host::InstallScriptFunctions);
  lua_pushlightuserdata(L, host);
  lua_call(L, 1, 0);
  return 0;
}

int openLibraries(lua_State* L) {
  luaL_openlibs(L);
  return 0;
}

TEST(LuaOutOfMemoryAtStartup, EveryCapEndsInAWorkingStateOrAMemoryError) {
  const Accounting baseline = Accounting::Now();
  int attempts = 0;
  int status = LUA_ERRMEM;
  for (; attempts < kMostAttempts && status != 0; ++attempts) {
    PluginState::Heap heap;
    heap.cap = static_cast<std::size_t>(-1);
    lua_State* L = lua_newstate(PluginState::allocate, &heap);
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(lua_cpcall(L, openLibraries, nullptr), 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    fr::host::HostState host;
    heap.cap = heap.used + static_cast<std::size_t>(attempts) * kStep;
    status = lua_cpcall(L, startPlugin, &host);
    heap.cap = static_cast<std::size_t>(-1);
    ASSERT_TRUE(status == 0 || status == LUA_ERRMEM)
        << "attempt " << attempts << ": " << lua_tostring(L, -1);
    if (status == 0) {
      lua_getfield(L, LUA_GLOBALSINDEX, "FringeRemoval");
      EXPECT_TRUE(lua_isfunction(L, -1));
      lua_getfield(L, LUA_REGISTRYINDEX, "LBitmapData");
      EXPECT_TRUE(lua_istable(L, -1));
      lua_settop(L, 0);
    }
    lua_close(L);
    ASSERT_EQ(Accounting::Now(), baseline) << "left behind after attempt " << attempts;
  }
  EXPECT_EQ(status, 0);
  EXPECT_GT(attempts, 1);
  std::printf("[ figures  ] startup: %d caps, %zu bytes apart\n", attempts, kStep);
}

}  // namespace
}  // namespace reliability
