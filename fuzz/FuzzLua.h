// FuzzLua.h: the host-like Lua state of the plug-in's fuzz targets and the
// records they make.
//
// The state is made once per process (register_in_engine announces itself
// on standard output, once) and reused by every input; after each input the
// target collects its garbage and requires the live global blocks and the
// refused releases to be where they were, so a leak or a double release is
// caught at the input that caused it.
// Thread safety: one thread.
#ifndef FR_FUZZ_FUZZLUA_H
#define FR_FUZZ_FUZZLUA_H

#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "FuzzInput.h"
#include "bitmap/BitmapData.h"

namespace fuzz {

// The process's Lua state with the standard libraries, LBitmapData, the
// FringeRemoval command and a CallBack that keeps the last message.
lua_State* State();
const char* LastMessage();
void ClearMessages();

// When set, the CallBack empties the global object `source` (as a script's
// Delete would) at the first progress message it receives.
void DeleteSourceOnProgress(bool on);

// A record as the host makes one, in Win32 global memory; its pixel
// memory holds |height × stride| bytes filled from `fill` (repeated), or
// is null when `nullPixels` is set. Null when memory is short.
BitmapData* NewRecord(std::uint32_t width, std::uint32_t height, std::int32_t format,
                      std::int32_t stride, std::uint32_t resolution, bool nullPixels,
                      const std::uint8_t* fill, std::size_t fillSize);

// Pushes a new LBitmapData object owning `record`.
void PushBitmap(lua_State* L, BitmapData* record);

// The live global blocks and refused releases before an input.
struct HeapMark {
  long blocks;
  unsigned long refused;
  static HeapMark Now();
};
// Empties the stack, collects the garbage and requires both counts back.
void RequireNothingLeft(const HeapMark& mark);

}  // namespace fuzz

#endif  // FR_FUZZ_FUZZLUA_H
