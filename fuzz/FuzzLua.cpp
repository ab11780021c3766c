// FuzzLua.cpp: see FuzzLua.h.
#include "FuzzLua.h"

#include <cstdio>
#include <cstring>

#include "bitmap/LBitmapData.h"
#include "platform/test_hooks.h"
#include "platform/win32.h"
#include "plugin/FringeRemovalCommand.h"
#include "testing/Records.h"

namespace fuzz {
namespace {

// Keeps one Lua state whose CallBack stores the latest message and can empty the source object
// while a command is still running. A target takes a HeapMark, makes a record, hands it to a Lua
// object, runs its calls and ends with RequireNothingLeft. The message and the delete switch are
// shared by the whole process and carry over until reset.
char g_last[256] = "";
bool g_deleteSource = false;

int keepMessage(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  std::snprintf(g_last, sizeof g_last, "%s", message != nullptr ? message : "");
  if (g_deleteSource && message != nullptr && std::strstr(message, ":%") != nullptr) {
    // Cleared before the release, so later progress messages leave `source` alone.
    g_deleteSource = false;
    lua_getfield(L, LUA_GLOBALSINDEX, "source");
    if (auto* box = static_cast<BitmapBox*>(luaL_checkudata(L, -1, FR_LBITMAPDATA)))
      releaseBitmapBox(box);
    lua_settop(L, -2);
  }
  return 0;
}

int start(lua_State* L) {
  luaL_openlibs(L);
  lua_pushcfunction(L, install_bitmap_type);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, register_in_engine);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, keepMessage);
  lua_setfield(L, LUA_GLOBALSINDEX, "CallBack");
  return 0;
}

}  // namespace

lua_State* State() {
  static lua_State* const L = [] {
    lua_State* state = luaL_newstate();
    Require(state != nullptr && lua_cpcall(state, start, nullptr) == 0, "state set up");
    return state;
  }();
  return L;
}

const char* LastMessage() { return g_last; }
void ClearMessages() { g_last[0] = '\0'; }
void DeleteSourceOnProgress(bool on) { g_deleteSource = on; }

BitmapData* NewRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                      std::int32_t stride, std::uint32_t resolution, bool nullPixels,
                      const std::uint8_t* fill, std::size_t fillSize) {
  if (nullPixels) return fixtures::MakeRecordHeader(width, height, format, stride, resolution);
  BitmapData* record = fixtures::MakeRecord(width, height, format, stride, resolution);
  if (record == nullptr) return nullptr;
  // Widened before negation, because the lowest 32-bit stride has no positive 32-bit counterpart.
  const std::uint64_t magnitude = stride < 0 ? -static_cast<std::int64_t>(stride) : stride;
  const std::uint64_t bytes = magnitude * height;
  for (std::uint64_t i = 0; fillSize != 0 && i < bytes; i += fillSize) {
    // The last copy is cut to fit: 10 bytes from a fill of 4 are copied as 4, 4 and 2.
    const std::uint64_t n = bytes - i < fillSize ? bytes - i : fillSize;
    std::memcpy(record->pixels + i, fill, static_cast<std::size_t>(n));
  }
  return record;
}

void PushBitmap(lua_State* L, BitmapData* record) {
  BitmapBox* box = newBitmapBox(L);
  box->record = record;
}

HeapMark HeapMark::Now() { return {FrTestLiveGlobalBlocks(), FrTestRefusedGlobalFrees()}; }

void RequireNothingLeft(const HeapMark& mark) {
  lua_State* L = State();
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  // A userdata's finalizer runs in one cycle and its memory is freed in a later one, hence the
  // second pass.
  lua_gc(L, LUA_GCCOLLECT, 0);
  Require(FrTestLiveGlobalBlocks() == mark.blocks, "every record released");
  Require(FrTestRefusedGlobalFrees() == mark.refused, "no record released twice");
}

}  // namespace fuzz
