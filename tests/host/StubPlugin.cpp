// StubPlugin.cpp: a stand-in plug-in module for the host's tests.
//
// It exports the two entries that a host looks up and nothing more:
// install_bitmap_type stores an "LBitmapData" metatable whose __gc releases
// a record the way the real module does (pixel memory, then the block, both
// with GlobalFree), and each entry appends its name and ";" to the global
// string StubCalls, so a test sees which entries ran and in what order.
#include <lua.hpp>

#include "bitmap/LBitmapData.h"
#include "platform/export.h"
#include "platform/win32.h"

namespace {

void recordCall(lua_State* L, const char* name) {
  lua_getfield(L, LUA_GLOBALSINDEX, "StubCalls");
  if (!lua_isstring(L, -1)) {
    lua_pop(L, 1);
    lua_pushliteral(L, "");
  }
  lua_pushstring(L, name);
  lua_pushliteral(L, ";");
  lua_concat(L, 3);
  lua_setfield(L, LUA_GLOBALSINDEX, "StubCalls");
}

int collect(lua_State* L) {
  auto* box = static_cast<BitmapBox*>(lua_touserdata(L, 1));
  if (box != nullptr && box->record != nullptr) {
    if (box->record->pixels != nullptr) GlobalFree(box->record->pixels);
    GlobalFree(box->record);
    box->record = nullptr;
  }
  return 0;
}

}  // namespace

extern "C" FR_API int install_bitmap_type(lua_State* L) {
  recordCall(L, "install_bitmap_type");
  luaL_newmetatable(L, FR_LBITMAPDATA);
  lua_pushcfunction(L, collect);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
  return 0;
}

extern "C" FR_API int register_in_engine(lua_State* L) {
  recordCall(L, "register_in_engine");
  return 0;
}
