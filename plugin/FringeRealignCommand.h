// FringeRealignCommand.h: the plug-in's realigning script command.
//
// FringeRealign(bitmap): takes the last argument as an LBitmapData object,
// filters a copy of it with the realigning filter (CImageFringeRealign, the
// bytes of the tool's --mode realign at the bitmap's resolution) and returns
// the copy as a new object that owns it. The source is only read. Messages
// to the host's CallBack, all named "FringeRealign" (see HostMessages.h):
//   ":%" + percent before each strip (only when the percentage changes; 0 %
//       is polled once more before the shifts are estimated);
//   ":OK" with the result; on failure no value and one of
//   ":FAIL - Only RGB images supported."  format other than 3, or emptied
//   ":FAIL - Invalid bitmap layout"       lines that do not lie inside the
//       pixel memory or a size that does not fit this platform
//   ":FAIL - No resolution"               the bitmap's resolution is 0
//   ":FAIL - Memory full"                 the copy or the filter's storage
//   ":FAIL - No image"                    a CallBack released the source or
//       the result (Delete) while the run was using it
//   ":FAIL"                               the filter refused a strip
//   ":FALSE"                              cancelled at a progress report
// A wrong argument type raises the interpreter's argument error.
//
// Lua safety as FringeRemoval's (FringeRemovalCommand.h): the empty result
// object is made before any memory is taken, the filter lives in a frame
// that makes only non-raising Lua calls, every C++ exception is caught
// there, and the argument stays on the stack for the whole run.
//
// Thread safety: the interpreter's thread only; one run at a time per
// process.
#ifndef FR_PLUGIN_FRINGEREALIGNCOMMAND_H
#define FR_PLUGIN_FRINGEREALIGNCOMMAND_H

#include <lua.hpp>

// The FringeRealign script command (a lua_CFunction).
int fringeRealignCommand(lua_State* L);

#endif  // FR_PLUGIN_FRINGEREALIGNCOMMAND_H
