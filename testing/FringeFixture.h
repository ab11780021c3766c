// FringeFixture.h: a small 24-bit image with colour fringes beside dark
// strokes, and the filter run as one strip, for comparing the command with.
//
// Columns: 0 holds a pixel that names its line (a border column, never
// filtered), then the repeating group white, white, dark gray (40, 40, 40),
// reddish (200, 60, 60), white, white, white. At 200 DPI every reddish pixel
// of an inner line becomes (101, 101, 101); everything else stays.
// Fill bytes at the line ends are 0xAB, so a write past the pixels shows.
#ifndef FR_TESTING_FRINGEFIXTURE_H
#define FR_TESTING_FRINGEFIXTURE_H

#include <cstdint>
#include <vector>

#include "bitmap/BitmapData.h"

namespace fringe {

constexpr std::uint32_t kWidth = 15;
constexpr std::int32_t kStride = 48;  // 45 bytes of pixels, 3 fill bytes

// True for the columns that hold the reddish pixel.
inline bool isReddish(std::uint32_t x) { return x >= 1 && (x - 1) % 7 == 3; }

// A new record (GlobalAlloc'd) of `width` pixels with the fixture's pixels;
// the line size is the width's bytes raised to a multiple of four. Null when
// the record or its pixel memory cannot be had.
BitmapData* makePage(std::uint32_t width, std::uint32_t height, std::uint32_t resolution);

// makePage at the fixture's width, kWidth pixels in kStride bytes.
inline BitmapData* makeImage(std::uint32_t height, std::uint32_t resolution) {
  return makePage(kWidth, height, resolution);
}

// The pixel memory after the filter has run over the image as one strip.
std::vector<unsigned char> filteredOnce(const BitmapData& source);

}  // namespace fringe

#endif  // FR_TESTING_FRINGEFIXTURE_H
