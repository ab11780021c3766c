// FringeRealignCommand.cpp: the strip loop of the FringeRealign command.
#include "plugin/FringeRealignCommand.h"

#include <cmath>
#include <cstdint>

#include "bitmap/LBitmapData.h"
#include "plugin/HostMessages.h"
#include "realign/CImageFringeRealign.h"

namespace {

constexpr const char* kName = "FringeRealign";

// Why a source cannot be filtered safely, or null when it can. The filter
// steps by the bitmap's own stride, so any stride of at least a line does.
const char* layoutProblem(const BitmapData& source) noexcept {
  std::size_t bytes = 0;
  if (!source.pixelBytes(&bytes)) return "Invalid bitmap layout";
  if (source.pixels == nullptr && bytes != 0) return "Invalid bitmap layout";
  if (source.height == 0 || source.width == 0) return nullptr;  // nothing is read
  if (!source.hasReadableLines()) return "Invalid bitmap layout";
  return nullptr;
}

void fail(lua_State* L, BitmapBox* result, const char* reason) noexcept {
  releaseBitmapBox(result);
  if (reason != nullptr) {
    reportFailureReason(L, kName, reason);
  } else {
    reportFailure(L, kName);
  }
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
  const auto stripHeight = [height]() -> std::uint32_t {
    const auto strip = static_cast<std::uint32_t>(std::floor(height / 50.0));
    return strip < 8 ? height : strip;
  }();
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
  const BitmapData& source = *argument.record;
  try {
    result->record = new BitmapData(source);
  } catch (...) {  // the copy's "memory full"
  }
  if (result->record == nullptr) {
    reportFailureReason(L, kName, "Memory full");
    return false;
  }
  try {
    CImageFringeRealign filter;
    try {
      return runStrips(L, filter, argument, result);
    } catch (...) {  // std::bad_alloc from the filter's working storage
      fail(L, result, "Memory full");
      return false;
    }
  } catch (...) {
    fail(L, result, "Memory full");
    return false;
  }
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
  if (const char* problem = layoutProblem(source)) {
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
