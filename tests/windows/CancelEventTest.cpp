// CancelEventTest.cpp: the plug-in's side of the cancellation contract
// with a host of its own, independent of our reference host.
//
// This program acts as the scanning application's engine: it loads
// FringeRemoval.dll, installs the bitmap type and the command in a Lua state
// of lua51.dll, hands the command a record it made in global memory, and
// creates and signals the named event "IMAGEENG_CANCELED_EVENT_<pid>"
// through KERNEL32 itself. The event is manual-reset, so it stays signalled
// unless the plug-in resets it when it sees it.
#include <cstdio>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "bitmap/BitmapData.h"
#include "bitmap/LBitmapData.h"
#include "platform/win32.h"

namespace {

using EntryPoint = int (*)(lua_State*);

EntryPoint findEntry(HMODULE module, const char* name) {
  // Through the generic function pointer type, so the cast says that the
  // entry's real type comes from the plug-in's interface.
  return reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class CancelEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("FringeRemoval.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibraryA: error " << GetLastError();
    EntryPoint install = findEntry(module_, "install_bitmap_type");
    EntryPoint registerInEngine = findEntry(module_, "register_in_engine");
    ASSERT_NE(install, nullptr);
    ASSERT_NE(registerInEngine, nullptr);

    L_ = luaL_newstate();
    ASSERT_NE(L_, nullptr);
    luaL_openlibs(L_);
    EXPECT_EQ(install(L_), 0);
    EXPECT_EQ(registerInEngine(L_), 0);
    ASSERT_EQ(luaL_dostring(L_,
                            "messages = {} "
                            "function CallBack(m) messages[#messages + 1] = m end"),
              0);

    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "IMAGEENG_CANCELED_EVENT_%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    event_ = CreateEventA(nullptr, TRUE, FALSE, name);
    ASSERT_NE(event_, nullptr) << "CreateEventA: error " << GetLastError();
  }

  void TearDown() override {
    // The objects' __gc is module code: close the state while it is mapped.
    if (L_ != nullptr) lua_close(L_);
    if (module_ != nullptr) FreeLibrary(module_);
    if (event_ != nullptr) CloseHandle(event_);
  }

  // Pushes the global `bitmap` as an LBitmapData object that owns a fresh
  // 24-bit record of width × height at 300 dpi, made here as a host makes it.
  void makeBitmap(unsigned width, unsigned height) {
    void* block = GlobalAlloc(GPTR, sizeof(BitmapData));
    ASSERT_NE(block, nullptr);
    BitmapData* record = ::new (block) BitmapData();
    record->width = width;
    record->height = height;
    record->stride = static_cast<int>((width * 3 + 3) / 4 * 4);
    record->format = bfRGB;
    record->resolution = 300;
    record->pixels = static_cast<unsigned char*>(GlobalAlloc(GPTR, record->stride * height));
    ASSERT_NE(record->pixels, nullptr);

    auto* box = static_cast<BitmapBox*>(lua_newuserdata(L_, sizeof(BitmapBox)));
    box->record = record;
    lua_getfield(L_, LUA_REGISTRYINDEX, "LBitmapData");
    lua_setmetatable(L_, -2);
    lua_setfield(L_, LUA_GLOBALSINDEX, "bitmap");
  }

  // Runs command(bitmap); answers whether it returned a bitmap, and the
  // messages the command sent, joined by blanks.
  bool filter(std::string* messages, const std::string& command = "FringeRemoval") {
    const std::string run =
        "messages = {} "
        "local result = " +
        command +
        "(bitmap) "
        "return result ~= nil, table.concat(messages, ' ')";
    if (luaL_dostring(L_, run.c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(L_, -1);
      lua_settop(L_, 0);
      return false;
    }
    const bool gotBitmap = lua_toboolean(L_, -2) != 0;
    *messages = lua_tostring(L_, -1);
    lua_settop(L_, 0);
    return gotBitmap;
  }

  HMODULE module_ = nullptr;
  lua_State* L_ = nullptr;
  HANDLE event_ = nullptr;
};

TEST_F(CancelEventTest, SignalledEventStopsTheRunAndIsResetOnSight) {
  makeBitmap(8, 8);
  ASSERT_TRUE(SetEvent(event_));
  std::string messages;
  EXPECT_FALSE(filter(&messages));
  EXPECT_EQ(messages, "FringeRemoval:FALSE");
  EXPECT_EQ(WaitForSingleObject(event_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the plug-in must reset the event it saw";

  EXPECT_TRUE(filter(&messages));
  EXPECT_EQ(messages, "FringeRemoval:OK");
}

TEST_F(CancelEventTest, SignalDuringTheRunStopsItAtTheNextPoll) {
  // 400 lines: strips of 8, a poll before each. The first message is 2 %
  // (0 % equals the process's last percentage); the host signals then.
  makeBitmap(8, 400);
  lua_pushlightuserdata(L_, event_);
  lua_setfield(L_, LUA_GLOBALSINDEX, "cancelEvent");
  lua_pushcfunction(L_, [](lua_State* L) -> int {
    SetEvent(lua_touserdata(L, 1));
    return 0;
  });
  lua_setfield(L_, LUA_GLOBALSINDEX, "signal");
  ASSERT_EQ(luaL_dostring(L_,
                          "function CallBack(m) messages[#messages + 1] = m "
                          "if m == 'FringeRemoval:%2' then signal(cancelEvent) end end"),
            0);

  std::string messages;
  EXPECT_FALSE(filter(&messages));
  EXPECT_EQ(messages, "FringeRemoval:%2 FringeRemoval:FALSE");
}

// FringeRealign polls the same event: before its estimate, and before each
// strip.
TEST_F(CancelEventTest, FringeRealignStopsAtTheSamePolls) {
  makeBitmap(8, 400);
  ASSERT_TRUE(SetEvent(event_));
  std::string messages;
  EXPECT_FALSE(filter(&messages, "FringeRealign"));
  EXPECT_EQ(messages, "FringeRealign:FALSE");
  EXPECT_EQ(WaitForSingleObject(event_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the plug-in must reset the event it saw";

  lua_pushlightuserdata(L_, event_);
  lua_setfield(L_, LUA_GLOBALSINDEX, "cancelEvent");
  lua_pushcfunction(L_, [](lua_State* L) -> int {
    SetEvent(lua_touserdata(L, 1));
    return 0;
  });
  lua_setfield(L_, LUA_GLOBALSINDEX, "signal");
  ASSERT_EQ(luaL_dostring(L_,
                          "function CallBack(m) messages[#messages + 1] = m "
                          "if m == 'FringeRealign:%2' then signal(cancelEvent) end end"),
            0);
  EXPECT_FALSE(filter(&messages, "FringeRealign"));
  EXPECT_EQ(messages, "FringeRealign:%2 FringeRealign:FALSE");

  ASSERT_EQ(luaL_dostring(L_, "function CallBack(m) messages[#messages + 1] = m end"), 0);
  EXPECT_TRUE(filter(&messages, "FringeRealign"));
  EXPECT_EQ(messages.substr(messages.size() - 16), "FringeRealign:OK");
}

}  // namespace
