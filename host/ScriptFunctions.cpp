// ScriptFunctions.cpp: installing the host's script functions as globals.
#include "host/ScriptFunctions.h"

#include "host/ScriptSupport.h"

namespace fr::host {

int InstallScriptFunctions(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"CallBack", script::CallBack},     {"CreateBitmap", script::CreateBitmap},
      {"WriteBytes", script::WriteBytes}, {"ReadBytes", script::ReadBytes},
      {"SetPalette", script::SetPalette}, {"LoadBitmap", script::LoadBitmap},
      {"SaveBitmap", script::SaveBitmap}, {"RequestCancel", script::RequestCancel},
  };
  void* state = lua_touserdata(L, 1);
  // Every function carries the HostState as its upvalue, so a script that
  // keeps a copy of CallBack under another name still reaches the host.
  for (const luaL_Reg& function : kFunctions) {
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, function.func, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, function.name);
  }
  return 0;
}

}  // namespace fr::host
