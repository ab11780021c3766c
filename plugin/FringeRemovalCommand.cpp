// FringeRemovalCommand.cpp: register_in_engine and the strip loop of the
// FringeRemoval command.
#include "plugin/FringeRemovalCommand.h"

#include <cstdint>
#include <cstdio>

#include "bitmap/LBitmapData.h"
#include "engine/CImageFringeRemoval.h"
#include "plugin/CommandSupport.h"
#include "plugin/FringeRealignCommand.h"
#include "plugin/HostMessages.h"

namespace {

constexpr const char* kName = "FringeRemoval";

// Why a source cannot be filtered safely, or null when it can.
const char* layoutProblem(const BitmapData& source) noexcept {
  if (const char* problem = ReadableLayoutProblem(source)) return problem;
  if (source.height == 0 || source.width == 0) return nullptr;  // nothing is read
  // The filter steps through source and result by its own line size.
  const unsigned int lineSize = calcLineSize(source.width, 24, source.padding());
  if (static_cast<std::int64_t>(lineSize) != source.stride) return "Unsupported line layout";
  return nullptr;
}

void fail(lua_State* L, BitmapBox* result, const char* reason) noexcept {
  FailCommand(L, kName, result, reason);
}

bool runStrips(lua_State* L, CImageFringeRemoval& filter, const BitmapBox& argument,
               BitmapBox* result) {
  const BitmapData& source = *argument.record;
  const std::uint32_t height = source.height;
  const std::uint32_t width = source.width;
  const std::uint32_t bpp = source.bitsPerPixel();
  const std::uint32_t stripHeight = CommandStripHeight(height);
  // The stride is at least a line here (layoutProblem), so pointer steps
  // are non-negative; they are taken in the pointer's width.
  const auto stripBytes = static_cast<std::size_t>(source.stride) * stripHeight;

  std::uint32_t line = 0;
  const unsigned char* from = source.pixels;
  const BitmapData* const copy = result->record;
  unsigned char* to = copy->pixels;
  while (line < height) {
    const auto percent = static_cast<std::int32_t>(line * 100.0 / height);
    if (!reportProgress(L, kName, percent)) {
      releaseBitmapBox(result);
      reportCancelled(L, kName);
      return false;
    }
    // A CallBack may have released the source, or the result (reached on
    // the command's frame through the debug library), through Delete.
    if (argument.record != &source || result->record != copy) {
      fail(L, result, "No image");
      return false;
    }
    const unsigned long written = filter.Apply(width, stripHeight, bpp, from, fsMiddle, to);
    if (written == CImageFringeRemoval::c_nRefused) {
      fail(L, result, nullptr);
      return false;
    }
    line += stripHeight;
    from += stripBytes;
    to += written;
    if (static_cast<std::uint64_t>(line) + stripHeight >= height) {
      const std::uint32_t remaining = height - line;
      if (remaining != 0) {
        const unsigned long rest = filter.Apply(width, remaining, bpp, from, fsMiddle, to);
        // Cannot happen after a strip was taken; never step by the marker.
        if (rest == CImageFringeRemoval::c_nRefused) {
          fail(L, result, nullptr);
          return false;
        }
        to += rest;
      }
      filter.Apply(width, remaining, bpp, nullptr, fsLast, to);
      break;
    }
  }
  reportSuccess(L, kName);
  return true;
}

// Makes the copy into the (empty) result box and filters it. Only
// non-raising Lua calls happen here, so the filter's destructor always runs.
// Returns true when the box holds the filtered copy.
bool filterIntoBox(lua_State* L, const BitmapBox& argument, BitmapBox* result) noexcept {
  const BitmapData& source = *argument.record;
  return FilterIntoBox<CImageFringeRemoval>(L, kName, source, result,
                                            [&](CImageFringeRemoval& filter) {
                                              filter.Create(source.resolution, source.padding());
                                              return runStrips(L, filter, argument, result);
                                            });
}

}  // namespace

int fringeRemovalCommand(lua_State* L) {
  // The last argument; on an empty stack the check reports "no value"
  // instead of looking below the command's frame.
  const int top = lua_gettop(L);
  const BitmapBox* argument = checkBitmapBox(L, top > 0 ? top : 1);
  if (argument == nullptr) {
    reportFailure(L, kName);
    return 0;
  }
  // The argument stays on the stack, below the result, until the command
  // returns: popped, it could be collected (and its record freed) by a
  // collection that a CallBack or the result's own allocation starts.
  if (boxFormat(argument) != bfRGB) {
    reportFailureReason(L, kName, "Only RGB images supported.");
    return 0;
  }
  const BitmapData& source = *argument->record;
  if (const char* problem = layoutProblem(source)) {
    reportFailureReason(L, kName, problem);
    return 0;
  }
  BitmapBox* result = newBitmapBox(L);
  return filterIntoBox(L, *argument, result) ? 1 : 0;
}

extern "C" FR_API int register_in_engine(lua_State* L) {
  lua_pushcclosure(L, fringeRemovalCommand, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "FringeRemoval");
  lua_pushcclosure(L, fringeRealignCommand, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, "FringeRealign");
  std::fputs("registered - FringeRemoval plug-in\n", stdout);
  std::fflush(stdout);
  return 0;
}
