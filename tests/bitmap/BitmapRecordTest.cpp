// BitmapRecordTest.cpp: the record's derived values: bits per pixel,
// padding, pixel bytes and whether its lines can be read.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "bitmap/BitmapData.h"

namespace {

// Checks what a record computes from its fields, with tables of cases and a fresh stack record for
// each case. Padding and the readable-line check both depend on the format's bits per pixel, but
// round a partial byte in opposite directions. No record here owns pixels, so a borrowed pointer
// must be cleared before the record is destroyed.
struct Record {
  std::uint32_t width;
  std::int32_t stride;
  std::int32_t format;
};

TEST(BitmapRecord, BitsPerPixelByFormat) {
  const struct {
    std::int32_t format;
    std::uint32_t bits;
  } cases[] = {{-1, 0}, {0, 32}, {1, 32}, {2, 32}, {3, 24}, {4, 24},
               {5, 8},  {6, 1},  {7, 0},  {8, 8},  {9, 0},  {INT_MIN, 0}};
  for (const auto& c : cases) {
    BitmapData record;
    record.format = c.format;
    EXPECT_EQ(record.bitsPerPixel(), c.bits) << "format " << c.format;
  }
}

// The result is the stride minus the whole pixel bytes, plus one: 10 RGB pixels take 30 bytes, so
// 32 - 30 + 1 = 3. Width 2 with stride 0 gives 0 - 6 + 1 = -5, which is 0xFFFFFFFB unsigned.
TEST(BitmapRecord, PaddingRebuildsTheLineLength) {
  const struct {
    Record r;
    std::uint32_t padding;
  } cases[] = {
      {{12, 36, bfRGB}, 1},          // no fill bytes
      {{10, 32, bfRGB}, 3},          // 30 bytes in 32
      {{10, 4, bfBW}, 4},            // ⌊10 / 8⌋ = 1 byte of pixel data
      {{7, 5, 7}, 6},                // format 7 has no bits
      {{2, 0, bfRGB}, 0xFFFFFFFBu},  // wraps like an unsigned 32-bit value
  };
  for (const auto& c : cases) {
    BitmapData record;
    record.width = c.r.width;
    record.stride = c.r.stride;
    record.format = c.r.format;
    EXPECT_EQ(record.padding(), c.padding) << c.r.width << " " << c.r.stride;
  }
}

TEST(BitmapRecord, PixelBytesIsTheMagnitudeWithoutOverflow) {
  const struct {
    std::uint32_t height;
    std::int32_t stride;
    std::uint64_t bytes;
  } cases[] = {
      {0, 100, 0},
      {3, 32, 96},
      {3, -32, 96},
      {0x10000u, 0x10000, 0x100000000ull},  // a signed 32-bit product would wrap to 0
      {0xFFFFFFFFu, INT_MIN, 0xFFFFFFFFull * 0x80000000ull},
  };
  for (const auto& c : cases) {
    BitmapData record;
    record.height = c.height;
    record.stride = c.stride;
    // A marker value: when the size does not fit, the call must return false and leave the 7
    // untouched.
    std::size_t bytes = 7;
    // The limit depends on the platform: a 64-bit ptrdiff_t holds even the last case, 2^63 - 2^31,
    // while a 32-bit one cannot hold 0x100000000.
    const bool fits = c.bytes <= static_cast<std::uint64_t>(PTRDIFF_MAX);
    EXPECT_EQ(record.pixelBytes(&bytes), fits) << c.height << " x " << c.stride;
    EXPECT_EQ(bytes, fits ? static_cast<std::size_t>(c.bytes) : 7u);
  }
}

// A line's bits are rounded up to whole bytes: 9 one-bit pixels need 2, so stride 1 fails. With
// height 0 there is nothing to read, so null pixels and stride 0 pass.
TEST(BitmapRecord, ReadableLinesNeedMemoryAndAFullStride) {
  unsigned char block[64] = {};
  const struct {
    const char* what;
    std::uint32_t width, height;
    std::int32_t stride, format;
    bool withPixels, readable;
  } cases[] = {
      {"rgb, stride holds the line", 10, 2, 30, bfRGB, true, true},
      {"rgb, stride one byte short", 10, 2, 29, bfRGB, true, false},
      {"negative stride", 10, 2, -32, bfRGB, true, false},
      {"null pixels", 10, 2, 32, bfRGB, false, false},
      {"no lines at all", 10, 0, 0, bfRGB, false, true},
      {"1-bit, 9 pixels need 2 bytes", 9, 2, 1, bfBW, true, false},
      {"1-bit, 9 pixels in 2 bytes", 9, 2, 2, bfBW, true, true},
  };
  for (const auto& c : cases) {
    BitmapData record;
    record.width = c.width;
    record.height = c.height;
    record.stride = c.stride;
    record.format = c.format;
    record.pixels = c.withPixels ? block : nullptr;
    EXPECT_EQ(record.hasReadableLines(), c.readable) << c.what;
    record.pixels = nullptr;  // the block is not the record's
  }
}

}  // namespace
