// HostMessages.h: the plug-in's messages to the host and its cancellation poll.
// The CallBack road itself (executeCallBack, the bounded texts and the
// bitmap methods' error reports) is bitmap/CallBack.h, included here.
//
// Outward, every message is one text handed to the host's global script
// function CallBack by running "CallBack('" + message + "')" in the caller's
// interpreter state. The texts are the plug-in's own (names, fixed words,
// decimal numbers) and are placed between the quotes unescaped, so callers
// pass no quote, backslash or line break. Kinds, by what follows the name:
//   ":%" + percent   progress        ":OK"     success
//   ":FAIL"          failure          ":FAIL - " + reason
//   ":FALSE"         cancelled
//   and "Error in function " + name + " - " + reason for method errors.
// Inward, the host cancels a running command by signalling the named event
// "IMAGEENG_CANCELED_EVENT_<process id>", which every progress report polls.
//
// Errors: none reach the caller. A missing CallBack, an error raised inside
// it, or a script that does not compile is dropped; the caller's stack is the
// same afterwards. No function here raises a Lua error or throws, so they may
// be called while C++ objects with destructors are alive. A message that
// does not fit the 2000-byte script buffer writes "String too long" to
// standard error and is not delivered.
//
// Memory: all texts live in fixed buffers on the stack; nothing is allocated.
// Thread safety: none; the interpreter's thread only. lastReportedPercent is
// one process-wide value without a lock: one command run at a time.
#ifndef FR_PLUGIN_HOSTMESSAGES_H
#define FR_PLUGIN_HOSTMESSAGES_H

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "bitmap/CallBack.h"

// The last percentage that reportProgress sent in this process; 0 when the
// module is loaded and never reset, so a first 0 % is not sent.
extern std::int32_t lastReportedPercent;

// Polls cancellation first: false (and nothing sent) when the host asked to
// cancel. Otherwise sends name + ":%" + percent unless percent equals
// lastReportedPercent, records it and returns true.
bool reportProgress(lua_State* L, const char* name, std::int32_t percent) noexcept;

void reportSuccess(lua_State* L, const char* name) noexcept;    // name + ":OK"
void reportFailure(lua_State* L, const char* name) noexcept;    // name + ":FAIL"
void reportCancelled(lua_State* L, const char* name) noexcept;  // name + ":FALSE"
// name + ":FAIL - " + reason
void reportFailureReason(lua_State* L, const char* name, const char* reason) noexcept;

// True when this process's cancellation event exists and is signalled
// within 40 ms; a signal seen is reset. False at once when the event does
// not exist, and on every failure. No handle survives the call.
bool isCancelRequested() noexcept;

#endif  // FR_PLUGIN_HOSTMESSAGES_H
