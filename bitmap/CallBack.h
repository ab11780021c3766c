// CallBack.h: the road of every message from the module to the host: the
// host's global script function CallBack, run as the one-line script
// "CallBack('" + message + "')" in the caller's interpreter state. The
// bitmap methods report their errors this way, and the plug-in's progress
// and outcome reports (plugin/HostMessages.h) are built on it.
//
// The texts are the module's own (names, fixed words, decimal numbers) and
// are placed between the quotes unescaped, so callers pass no quote,
// backslash or line break.
//
// Errors: none reach the caller. A missing CallBack, an error raised inside
// it, or a script that does not compile is dropped; the caller's stack is the
// same afterwards. No function here raises a Lua error or throws, so they may
// be called while C++ objects with destructors are alive. A message that
// does not fit the 2000-byte script buffer writes "String too long" to
// standard error and is not delivered.
//
// Memory: all texts live in fixed buffers on the stack; nothing is allocated.
// Thread safety: none; the interpreter's thread only.
#ifndef FR_BITMAP_CALLBACK_H
#define FR_BITMAP_CALLBACK_H

#include <cstddef>

#include <lua.hpp>

// Bounded copy and append that never write past `size` bytes, always leave
// the buffer terminated (for size > 0) and cut silently. They return the
// length the whole text would have had: strlen(source) for the copy, and
// min(strlen(destination), size) + strlen(source) for the append.
std::size_t boundedCopy(char* destination, const char* source, std::size_t size) noexcept;
std::size_t boundedAppend(char* destination, const char* source, std::size_t size) noexcept;

// Runs "CallBack('" + message + "')" and drops whatever comes of it.
void executeCallBack(lua_State* L, const char* message) noexcept;

// "Error in function " + name + " - " + reason
void reportFunctionError(lua_State* L, const char* name, const char* reason) noexcept;

#endif  // FR_BITMAP_CALLBACK_H
