// LuaHarness.cpp: the test host's Lua state and record helpers.
#include "testing/LuaHarness.h"

#include <gtest/gtest.h>

#include "bitmap/LBitmapData.h"
#include "platform/win32.h"
#include "testing/Records.h"

// Sets up a Lua state with the bitmap type and a message collector, then drives script functions
// in it through protected calls. call() and callMethod() note the stack top first, push the
// function and its arguments, and let callPushed() turn the outcome into a Call. Successful
// results stay on the stack until drop() lowers the top to stackBefore again, so a test has to
// read them before that. Messages travel separately, through a global table that takeMessages()
// empties.
LuaHarness::LuaHarness() : L_(luaL_newstate()) {
  luaL_openlibs(L_);
  install_bitmap_type(L_);
  run("messages = {}\n"
      "function CallBack(m) messages[#messages + 1] = m end");
}

LuaHarness::~LuaHarness() { lua_close(L_); }

void LuaHarness::run(const std::string& chunk) {
  if (luaL_dostring(L_, chunk.c_str()) != 0) {
    ADD_FAILURE() << "Lua: " << lua_tostring(L_, -1);
    lua_pop(L_, 1);
  }
}

std::vector<std::string> LuaHarness::takeMessages() {
  std::vector<std::string> out;
  lua_getglobal(L_, "messages");
  // Lua arrays start at 1 and the first nil marks the end: with two messages the loop reads 1 and
  // 2 and stops at 3. Each value is popped at once so that the table is back at index -1 for the
  // next read.
  for (int i = 1;; ++i) {
    lua_rawgeti(L_, -1, i);
    if (lua_isnil(L_, -1)) {
      lua_pop(L_, 1);
      break;
    }
    out.emplace_back(lua_tostring(L_, -1));
    lua_pop(L_, 1);
  }
  lua_pop(L_, 1);
  // CallBack looks up the global `messages` on every call, so putting a new table there is enough
  // to start an empty queue.
  run("messages = {}");
  return out;
}

std::int32_t LuaHarness::alignedStride(std::uint32_t width, std::int32_t format) {
  return static_cast<std::int32_t>(BitmapData::defaultStrideOf(format, width));
}

BitmapData* LuaHarness::makeRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                                   std::int32_t stride, std::uint32_t resolution) {
  BitmapData* record = fixtures::MakeRecordHeader(width, height, format, stride, resolution);
  if (record == nullptr) return nullptr;
  const std::uint64_t bytes = static_cast<std::uint64_t>(height) *
                              static_cast<std::uint64_t>(stride < 0 ? -stride : stride);
  record->pixels = static_cast<unsigned char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes)));
  return record;
}

void LuaHarness::setGlobalBitmap(const char* name, BitmapData* record) {
  pushBitmapData(L_, record);
  lua_setglobal(L_, name);
}

BitmapData* LuaHarness::globalRecord(const char* name) {
  lua_getglobal(L_, name);
  // A global that is missing or no userdata gives null here. The box may be read after the pop
  // because the global itself still keeps the object alive.
  auto* box = static_cast<BitmapBox*>(lua_touserdata(L_, -1));
  lua_pop(L_, 1);
  return box != nullptr ? box->record : nullptr;
}

void LuaHarness::pushArgs(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a.empty()) {
      lua_pushnil(L_);
    } else {
      lua_getglobal(L_, a.c_str());
    }
  }
}

LuaHarness::Call LuaHarness::call(const char* function, const std::vector<std::string>& args) {
  const int before = lua_gettop(L_);
  lua_getglobal(L_, function);
  pushArgs(args);
  return callPushed(static_cast<int>(args.size()), before);
}

LuaHarness::Call LuaHarness::callMethod(const char* self, const char* method,
                                        const std::vector<std::string>& args) {
  const int before = lua_gettop(L_);
  lua_getglobal(L_, self);
  lua_getfield(L_, -1, method);
  // The stack holds self, then the function; the insert swaps them, making self the first
  // argument. That is why one is added to the argument count below.
  lua_insert(L_, -2);
  pushArgs(args);
  return callPushed(static_cast<int>(args.size()) + 1, before);
}

LuaHarness::Call LuaHarness::callPushed(int nargs, int stackBefore) {
  Call c;
  c.stackBefore = stackBefore;
  c.status = lua_pcall(L_, nargs, LUA_MULTRET, 0);
  if (c.status != 0) {
    c.error = lua_tostring(L_, -1) != nullptr ? lua_tostring(L_, -1) : "(no text)";
    lua_pop(L_, 1);
  }
  c.stackAfter = lua_gettop(L_);
  // With two values on the stack before the call and two results, this is 4 - 2 = 2. After an
  // error it is 0, as the error text has been popped.
  c.results = c.stackAfter - stackBefore;
  return c;
}
