// ScriptSupport.cpp: argument checks and object creation for the script
// functions. No C++ object with a destructor lives in these frames.
#include "host/ScriptSupport.h"

#include <cmath>

namespace fr::host::script {

double CheckWhole(lua_State* L, int index, double minimum, double maximum) {
  // Strings that Lua can convert to a number are accepted too, as "12" for 12.
  const lua_Number value = luaL_checknumber(L, index);
  // NaN fails both comparisons and is refused with the rest.
  if (!(value >= minimum && value <= maximum) || std::floor(value) != value) {
    // Does not return: it raises the error, so only a checked value gets past this block.
    luaL_argerror(
        L, index,
        lua_pushfstring(L, "whole number from %f to %f expected, got %f",
                        static_cast<lua_Number>(minimum), static_cast<lua_Number>(maximum), value));
  }
  return value;
}

// The fallback is returned unchecked, so it may lie outside the range to mark an absent argument.
double OptWhole(lua_State* L, int index, double minimum, double maximum, double fallback) {
  if (lua_isnoneornil(L, index)) return fallback;
  return CheckWhole(L, index, minimum, maximum);
}

// The metatable check comes first, then isBitmapBlock must accept the block before its record may
// be used.
BitmapBox* CheckBox(lua_State* L, int index) {
  auto* box = static_cast<BitmapBox*>(luaL_checkudata(L, index, FR_LBITMAPDATA));
  if (!isBitmapBlock(L, index, box)) luaL_typerror(L, index, FR_LBITMAPDATA);
  return box;
}

BitmapData* CheckRecord(lua_State* L, int index) {
  BitmapBox* box = CheckBox(L, index);
  if (box->record == nullptr) luaL_argerror(L, index, "bitmap has no image (deleted)");
  return box->record;
}

// Leaves just the new object on the stack; the box pointer stays valid only while Lua can still
// reach that object.
BitmapBox* PushEmptyBox(lua_State* L) {
  luaL_getmetatable(L, FR_LBITMAPDATA);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    luaL_error(L, "the " FR_LBITMAPDATA " type is not installed");
  }
  auto* box = static_cast<BitmapBox*>(lua_newuserdata(L, sizeof(BitmapBox)));
  // Cleared before the metatable is attached, since from then on __gc may run on the box and must
  // not find an uninitialised pointer.
  box->record = nullptr;
  // Moves the object below the metatable, which lua_setmetatable then pops.
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
  return box;
}

HostState* StateOf(lua_State* L) {
  return static_cast<HostState*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The closure takes the pushed state and lua_setfield takes the closure, so the stack is level
// after each round.
void InstallFunctions(lua_State* L, const luaL_Reg* functions, HostState* state) {
  for (const luaL_Reg* function = functions; function->name != nullptr; ++function) {
    lua_pushlightuserdata(L, state);
    lua_pushcclosure(L, function->func, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, function->name);
  }
}

}  // namespace fr::host::script
