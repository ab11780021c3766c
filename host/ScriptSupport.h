// ScriptSupport.h: argument checks and object creation shared by the host's
// script functions (internal to host/).
//
// Every function here may raise a Lua error (a longjmp): call them only
// where no C++ object with a destructor is alive, before any such object is
// made. None throws a C++ exception.
#ifndef FR_HOST_SCRIPTSUPPORT_H
#define FR_HOST_SCRIPTSUPPORT_H

#include <cstdint>

#include <lua.hpp>

#include "bitmap/LBitmapData.h"
#include "host/ScriptFunctions.h"

namespace fr::host::script {

// The largest whole number that a Lua number holds exactly (2^53).
constexpr double kMaxExactWhole = 9007199254740992.0;

// The number at `index`, required to be a whole number from `minimum` to
// `maximum`; otherwise raises the argument error.
double CheckWhole(lua_State* L, int index, double minimum, double maximum);

// As CheckWhole, with `fallback` when the argument is absent or nil.
double OptWhole(lua_State* L, int index, double minimum, double maximum, double fallback);

// The box of the LBitmapData object at `index` (its record may be null);
// raises the argument error for any other value.
BitmapBox* CheckBox(lua_State* L, int index);

// The record of the LBitmapData object at `index`; raises the argument error
// for any other value and for an object emptied by Delete.
BitmapData* CheckRecord(lua_State* L, int index);

// Pushes a new LBitmapData object holding no record yet, with the registry's
// metatable, so that a record stored into it later is released by its
// __gc. Raises an error when the type is not installed or memory is short.
BitmapBox* PushEmptyBox(lua_State* L);

// The HostState of a closure made by InstallFunctions (upvalue 1).
HostState* StateOf(lua_State* L);

// Installs each of `functions` (ended by {nullptr, nullptr}) as a global of
// its name: a closure whose upvalue is `state`, so that a script that keeps
// a function under another name still reaches the host. Raises a memory
// error when memory is short.
void InstallFunctions(lua_State* L, const luaL_Reg* functions, HostState* state);

// Each file of script functions installs its own table through
// InstallFunctions; InstallScriptFunctions calls them all.
void InstallBitmapFunctions(lua_State* L, HostState* state);   // BitmapFunctions.cpp
void InstallFileFunctions(lua_State* L, HostState* state);     // FileFunctions.cpp
void InstallMessageFunctions(lua_State* L, HostState* state);  // MessageFunctions.cpp

}  // namespace fr::host::script

#endif  // FR_HOST_SCRIPTSUPPORT_H
