// FringeRemovalCommand.h: the plug-in's entry and its one script command.
//
// register_in_engine(L) installs the global FringeRemoval in the host's
// interpreter state and the global FringeRealign (FringeRealignCommand.h),
// prints "registered - FringeRemoval plug-in" and returns 0. It registers
// nothing else; the host installs LBitmapData.
//
// FringeRemoval(bitmap): takes the last argument as an LBitmapData object,
// filters a copy of it and returns the copy as a new object that owns it.
// The source is only read. Messages to the host's CallBack, all named
// "FringeRemoval" (see HostMessages.h):
//   ":%" + percent before each strip (only when the percentage changes);
//   ":OK" with the result; on failure no value and one of
//   ":FAIL - Only RGB images supported."  format other than 3, or emptied
//   ":FAIL - Invalid bitmap layout"       lines that do not lie inside the
//       pixel memory (stride below width × 3, null pixels) or a size that
//       does not fit this platform
//   ":FAIL - Unsupported line layout"     a stride the filter cannot step by
//       (its line size from the padding value differs from the stride)
//   ":FAIL - Memory full"                 the copy or the filter's storage
//   ":FAIL - No image"                    a CallBack released the source
//       (Delete) while the run was reading it
//   ":FAIL"                               the filter refused a strip
//   ":FALSE"                              cancelled at a progress report
// A wrong argument type raises the interpreter's argument error.
//
// Lua safety: the result's object is created, still empty, before any
// memory is taken, so a memory error raised by the interpreter leaks
// nothing; the filter lives in a frame that makes only non-raising Lua
// calls, and every C++ exception is caught there. The argument stays on the
// stack for the whole run, so no collection can release the source.
//
// Thread safety: the interpreter's thread only; one run at a time per
// process (the last reported percentage and the cancellation event are
// process-wide).
#ifndef FR_PLUGIN_FRINGEREMOVALCOMMAND_H
#define FR_PLUGIN_FRINGEREMOVALCOMMAND_H

#include <lua.hpp>

#include "platform/export.h"

// The FringeRemoval script command (a lua_CFunction).
int fringeRemovalCommand(lua_State* L);

extern "C" FR_API int register_in_engine(lua_State* L);

#endif  // FR_PLUGIN_FRINGEREMOVALCOMMAND_H
