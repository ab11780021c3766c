// ScriptFunctions.h: the host's own script functions, installed as globals.
//
// Each file owns its functions and their registration table:
//   MessageFunctions.cpp  CallBack(message), RequestCancel()
//   BitmapFunctions.cpp   CreateBitmap(width, height, format [, resolution [, stride]]),
//                         WriteBytes(bitmap, offset, bytes), ReadBytes(bitmap, offset, count),
//                         SetPalette(bitmap, {{r, g, b}, ...})
//   FileFunctions.cpp     LoadBitmap(path [, resolution]), SaveBitmap(bitmap, path)
// docs/SCRIPTING.md describes them for script writers.
//
// Errors: a wrong argument raises the interpreter's argument error; a file
// that cannot be read or written gives nil and a message. No function lets a
// C++ exception into Lua, and none keeps a C++ object with a destructor alive
// while it calls into Lua in a way that may raise. Each leaves exactly its
// results on the stack.
//
// Thread safety: none; the interpreter's thread only.
#ifndef FR_HOST_SCRIPTFUNCTIONS_H
#define FR_HOST_SCRIPTFUNCTIONS_H

#include <lua.hpp>

#include "platform/win32.h"

namespace fr::host {

// What the script functions share for one Lua state. Lives as long as the
// state; the owner closes `cancelEvent` after closing the state.
struct HostState {
  // This process's cancellation event, created by the first RequestCancel
  // and kept open so that the named event goes on existing; null before.
  HANDLE cancelEvent = nullptr;
  // Standard error is a terminal, so progress is drawn there.
  bool stderrIsTerminal = false;
  // A progress bar is drawn on the current line of standard error.
  bool progressLineOpen = false;
};

// A lua_CFunction that installs the functions above; its one argument is a
// light userdata pointing to the HostState, which must outlive the state.
// Call it in protected mode: it raises a memory error when memory is short.
int InstallScriptFunctions(lua_State* L);

// Ends an open progress bar line so that further text starts on a new line.
void EndProgressLine(HostState* state) noexcept;

}  // namespace fr::host

#endif  // FR_HOST_SCRIPTFUNCTIONS_H
