// MaskCheck.cpp: pixel by pixel, mask bit against difference.
#include "testing/MaskCheck.h"

#include <cstddef>
#include <cstring>

namespace fixtures {

::testing::AssertionResult MaskMarksExactlyTheChangedPixels(
    const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
    const std::vector<unsigned char>& mask, std::uint32_t width, std::uint32_t height,
    std::uint64_t* changed) {
  *changed = 0;
  const std::size_t pixels = std::size_t{width} * height;
  // Each mask line starts on a fresh byte, so the width is rounded up: 9 pixels take (9 + 7) / 8 =
  // 2 bytes.
  const std::size_t maskLine = (std::size_t{width} + 7) / 8;
  // Checked before any indexing, since the loops below rely on these sizes. Larger buffers are
  // accepted and their tails are not looked at.
  if (before.size() < pixels * 3 || after.size() < pixels * 3 || mask.size() < maskLine * height) {
    return ::testing::AssertionFailure() << "pages smaller than " << width << " x " << height;
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 3;
      const bool differs = std::memcmp(&after[at], &before[at], 3) != 0;
      // For x = 9 this reads byte 1 of the line and shifts by 7 - 1 = 6, the second bit from the
      // top.
      const bool marked = ((mask[y * maskLine + x / 8] >> (7 - x % 8)) & 1) != 0;
      *changed += differs;
      if (differs != marked) {
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y
               << (differs ? " changed but not marked" : " marked but unchanged");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fixtures
