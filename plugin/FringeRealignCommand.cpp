// FringeRealignCommand.cpp: the strip loop of the FringeRealign command.
#include "plugin/FringeRealignCommand.h"

#include <cstdint>

#include "bitmap/LBitmapData.h"
#include "plugin/CommandSupport.h"
#include "plugin/HostMessages.h"
#include "realign/CImageFringeRealign.h"

namespace {

constexpr const char* kName = "FringeRealign";

void fail(lua_State* L, BitmapBox* result, const char* reason) noexcept {
  FailCommand(L, kName, result, reason);
}

void cancel(lua_State* L, BitmapBox* result) noexcept {
  releaseBitmapBox(result);
  reportCancelled(L, kName);
}

bool runStrips(lua_State* L, CImageFringeRealign& filter, const BitmapBox& argument,
               BitmapBox* result) {
  const BitmapData& source = *argument.record;
  const BitmapData* const copy = result->record;
  const std::uint32_t height = source.height;
  // Polled before the estimate, the run's longest step.
  if (!reportProgress(L, kName, 0)) {
    cancel(L, result);
    return false;
  }
  if (argument.record != &source || result->record != copy) {
    fail(L, result, "No image");
    return false;
  }
  if (height == 0 || source.width == 0) {  // nothing to filter: the copy
    reportSuccess(L, kName);
    return true;
  }
  const auto stride = static_cast<unsigned long>(source.stride);
  if (!filter.Create(source.resolution, source.width, height, 24, source.pixels, stride)) {
    fail(L, result, nullptr);
    return false;
  }
  const std::uint32_t stripHeight = CommandStripHeight(height);
  unsigned char* to = copy->pixels;
  std::uint32_t line = 0;
  while (line < height) {
    const auto percent = static_cast<std::int32_t>(line * 100.0 / height);
    if (!reportProgress(L, kName, percent)) {
      cancel(L, result);
      return false;
    }
    // A CallBack may have released the source, or the result, through Delete.
    if (argument.record != &source || result->record != copy) {
      fail(L, result, "No image");
      return false;
    }
    const unsigned long written = filter.Apply(stripHeight, to);
    if (written == CImageFringeRealign::c_nRefused) {
      fail(L, result, nullptr);
      return false;
    }
    to += written;
    line = filter.LinesDone();
  }
  reportSuccess(L, kName);
  return true;
}

// Makes the copy into the (empty) result box and filters it. Only
// non-raising Lua calls happen here, so the filter's destructor always runs.
bool filterIntoBox(lua_State* L, const BitmapBox& argument, BitmapBox* result) noexcept {
  return FilterIntoBox<CImageFringeRealign>(
      L, kName, *argument.record, result,
      [&](CImageFringeRealign& filter) { return runStrips(L, filter, argument, result); });
}

}  // namespace

int fringeRealignCommand(lua_State* L) {
  const int top = lua_gettop(L);
  const BitmapBox* argument = checkBitmapBox(L, top > 0 ? top : 1);
  if (argument == nullptr) {
    reportFailure(L, kName);
    return 0;
  }
  if (boxFormat(argument) != bfRGB) {
    reportFailureReason(L, kName, "Only RGB images supported.");
    return 0;
  }
  const BitmapData& source = *argument->record;
  // The filter steps by the bitmap's own stride, so any stride of at least
  // a line does.
  if (const char* problem = ReadableLayoutProblem(source)) {
    reportFailureReason(L, kName, problem);
    return 0;
  }
  if (source.resolution == 0) {
    reportFailureReason(L, kName, "No resolution");
    return 0;
  }
  BitmapBox* result = newBitmapBox(L);
  return filterIntoBox(L, *argument, result) ? 1 : 0;
}
