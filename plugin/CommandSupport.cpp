// CommandSupport.cpp: the layout check, strip height and failure message of
// the plug-in's script commands.
#include "plugin/CommandSupport.h"

#include <cmath>
#include <cstddef>

// Checks a source bitmap before a command copies it, sizes the strips, and ends a failed run.
const char* ReadableLayoutProblem(const BitmapData& source) noexcept {
  std::size_t bytes = 0;
  if (!source.pixelBytes(&bytes)) return "Invalid bitmap layout";
  if (source.pixels == nullptr && bytes != 0) return "Invalid bitmap layout";
  if (source.height == 0 || source.width == 0) return nullptr;  // nothing is read
  if (!source.hasReadableLines()) return "Invalid bitmap layout";
  return nullptr;
}

std::uint32_t CommandStripHeight(std::uint32_t height) noexcept {
  const auto strip = static_cast<std::uint32_t>(std::floor(height / 50.0));
  // 399 lines give 7, so all 399 form one strip; 400 give 8.
  return strip < 8 ? height : strip;
}

void FailCommand(lua_State* L, const char* name, BitmapBox* result, const char* reason) noexcept {
  // Released first, so the box no longer holds the copy when the message runs the host's CallBack.
  releaseBitmapBox(result);
  if (reason != nullptr) {
    reportFailureReason(L, name, reason);
  } else {
    reportFailure(L, name);
  }
}
