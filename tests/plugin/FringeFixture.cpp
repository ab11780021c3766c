// FringeFixture.cpp: the fringe image and the one-strip reference run.
#include "FringeFixture.h"

#include <cstring>

#include "LuaHarness.h"
#include "engine/CImageFringeRemoval.h"

namespace fringe {

// Builds a striped RGB image with recognisable lines and fill bytes, and computes what the filter
// makes of such an image in a single strip. Tests use the second result as the reference for runs
// that are split into several strips.
BitmapData* makeImage(std::uint32_t height, std::uint32_t resolution) {
  BitmapData* record = LuaHarness::makeRecord(kWidth, height, bfRGB, kStride, resolution);
  static const unsigned char group[7][3] = {{255, 255, 255}, {255, 255, 255}, {40, 40, 40},
                                            {200, 60, 60},   {255, 255, 255}, {255, 255, 255},
                                            {255, 255, 255}};
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* line = record->pixels + static_cast<std::size_t>(y) * kStride;
    line[0] = static_cast<unsigned char>(y);
    line[1] = static_cast<unsigned char>(y >> 8);
    line[2] = 7;
    // The pattern starts at column 1, so the first dark pixel is column 3 and the reddish one
    // beside it column 4.
    for (std::uint32_t x = 1; x < kWidth; ++x) std::memcpy(line + 3 * x, group[(x - 1) % 7], 3);
    std::memset(line + 3 * kWidth, 0xAB, kStride - 3 * kWidth);
  }
  return record;
}

std::vector<unsigned char> filteredOnce(const BitmapData& source) {
  const std::size_t bytes = static_cast<std::size_t>(source.height) * source.stride;
  // Starts as a copy, so bytes the filter does not write keep the source's values.
  std::vector<unsigned char> out(source.pixels, source.pixels + bytes);
  if (source.height == 0) return out;
  CImageFringeRemoval filter;
  filter.Create(source.resolution, source.padding());
  unsigned char* to = out.data();
  // The return value moves the output position, so the closing call, which brings no lines of its
  // own, writes directly behind what this one delivered.
  to += filter.Apply(source.width, source.height, 24, source.pixels, fsMiddle, to);
  filter.Apply(source.width, 0, 24, nullptr, fsLast, to);
  return out;
}

}  // namespace fringe
