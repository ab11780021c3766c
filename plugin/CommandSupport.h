// CommandSupport.h: what the plug-in's two script commands, FringeRemoval
// and FringeRealign, share: the layout check of a source bitmap, the strip
// height, the failure message that releases the result, and the frame that
// copies the source into the result box and runs a filter over it.
//
// Thread safety: the interpreter's thread only.
#ifndef FR_PLUGIN_COMMANDSUPPORT_H
#define FR_PLUGIN_COMMANDSUPPORT_H

#include <lua.hpp>

#include <cstdint>

#include "bitmap/LBitmapData.h"
#include "plugin/HostMessages.h"

// Why the lines of `source` cannot be read safely ("Invalid bitmap
// layout"), or null when they can (always for an empty bitmap).
const char* ReadableLayoutProblem(const BitmapData& source) noexcept;

// Lines per strip for a bitmap of `height` lines: floor(height / 50), or
// the whole bitmap when that is below 8 lines.
std::uint32_t CommandStripHeight(std::uint32_t height) noexcept;

// Releases the result and sends `name` + ":FAIL" (with " - " + reason when
// `reason` is not null); the caller's filter is destroyed after it, as the
// host expects.
void FailCommand(lua_State* L, const char* name, BitmapBox* result, const char* reason) noexcept;

// Makes the copy of `source` into the (empty) result box, then constructs a
// Filter and calls run(filter), which answers whether the box holds the
// filtered copy. Only non-raising Lua calls may happen inside, so that the
// filter's destructor always runs; the copy's and the filter's out-of-memory
// exceptions end the run with "Memory full".
template <typename Filter, typename Run>
bool FilterIntoBox(lua_State* L, const char* name, const BitmapData& source, BitmapBox* result,
                   Run run) noexcept {
  try {
    result->record = new BitmapData(source);
  } catch (...) {  // the copy's "memory full"
  }
  if (result->record == nullptr) {
    reportFailureReason(L, name, "Memory full");
    return false;
  }
  try {
    Filter filter;
    try {
      return run(filter);
    } catch (...) {  // std::bad_alloc from the filter's working storage
      FailCommand(L, name, result, "Memory full");
      return false;
    }
  } catch (...) {
    FailCommand(L, name, result, "Memory full");
    return false;
  }
}

#endif  // FR_PLUGIN_COMMANDSUPPORT_H
