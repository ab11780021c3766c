// FringeFixture.cpp: the fringe image and the one-strip reference run.
#include "testing/FringeFixture.h"

#include <cstring>

#include "engine/CImageFringeRemoval.h"
#include "testing/LuaHarness.h"

namespace fringe {

// A record of zero lines is returned even when its pixel pointer is null. When a page with lines
// has no pixel memory, the record is freed here, because the caller gets only null.
BitmapData* makePage(std::uint32_t width, std::uint32_t height, std::uint32_t resolution) {
  const std::int32_t stride = LuaHarness::alignedStride(width, bfRGB);
  BitmapData* record = LuaHarness::makeRecord(width, height, bfRGB, stride, resolution);
  if (record == nullptr) return nullptr;
  if (record->pixels == nullptr && height != 0) {
    delete record;
    return nullptr;
  }
  static const unsigned char group[7][3] = {{255, 255, 255}, {255, 255, 255}, {40, 40, 40},
                                            {200, 60, 60},   {255, 255, 255}, {255, 255, 255},
                                            {255, 255, 255}};
  for (std::uint32_t y = 0; y < height; ++y) {
    unsigned char* line =
        record->pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    line[0] = static_cast<unsigned char>(y);
    line[1] = static_cast<unsigned char>(y >> 8);
    line[2] = 7;
    // Column x takes entry (x - 1) % 7: column 3 is dark gray, column 4 reddish, column 8 starts
    // again.
    for (std::uint32_t x = 1; x < width; ++x) std::memcpy(line + 3 * x, group[(x - 1) % 7], 3);
    std::memset(line + 3 * width, 0xAB, static_cast<std::size_t>(stride) - 3 * width);
  }
  return record;
}

std::vector<unsigned char> filteredOnce(const BitmapData& source) {
  const std::size_t bytes = static_cast<std::size_t>(source.height) * source.stride;
  std::vector<unsigned char> out(source.pixels, source.pixels + bytes);
  // The copy already holds the source, so bytes the filter does not write keep their source
  // values.
  if (source.height == 0) return out;
  CImageFringeRemoval filter;
  filter.Create(source.resolution, source.padding());
  unsigned char* to = out.data();
  // The returned byte count moves the target, so the fsLast call writes behind the middle strip.
  to += filter.Apply(source.width, source.height, 24, source.pixels, fsMiddle, to);
  filter.Apply(source.width, 0, 24, nullptr, fsLast, to);
  return out;
}

}  // namespace fringe
