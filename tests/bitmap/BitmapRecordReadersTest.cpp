// BitmapRecordReadersTest.cpp: the record's pixel readers, by format.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitmap/BitmapData.h"

namespace {

// One line of a small record, filled by the case.
struct ReaderCase {
  const char* what;
  std::int32_t format;
  // Its size becomes the stride, so it must hold all the bytes that reading column x needs.
  std::vector<unsigned char> line;
  std::uint32_t x;
  unsigned char rgb[3];
};

TEST(BitmapRecordReaders, ColourByFormat) {
  // A 1-bit pixel is bit 0x80 >> (x % 8) of byte x / 8: x = 9 gives byte 1 and mask 0x40, which is
  // set, hence 255 in all three channels.
  const ReaderCase cases[] = {
      {"rgb in memory order", bfRGB, {0, 0, 0, 10, 20, 30}, 1, {10, 20, 30}},
      {"gray repeats the level", bfGray, {0, 0, 99}, 2, {99, 99, 99}},
      {"1-bit x=0 is the top bit", bfBW, {0x80, 0x00}, 0, {255, 255, 255}},
      {"1-bit x=1 is bit 6", bfBW, {0x80, 0x00}, 1, {0, 0, 0}},
      {"1-bit x=9 is bit 6 of byte 1", bfBW, {0x00, 0x40}, 9, {255, 255, 255}},
      {"indexed beyond the count", bfIndexed, {255}, 0, {7, 8, 9}},
      {"32-bit is not read", 0, {1, 2, 3, 4}, 0, {0, 0, 0}},
      {"24-bit code 4 is not read", 4, {1, 2, 3}, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    BitmapData record;
    std::vector<unsigned char> lines(c.line);
    lines.insert(lines.end(), c.line.begin(), c.line.end());  // line 1 = line 0
    record.width = 16;
    record.height = 2;
    record.stride = static_cast<std::int32_t>(c.line.size());
    record.format = c.format;
    record.pixels = lines.data();
    // Index 255 lies far beyond a count of 1, yet the readers still return that entry's 7, 8, 9
    // rather than black.
    record.palette.count = 1;
    record.palette.entries[255][0] = 7;
    record.palette.entries[255][1] = 8;
    record.palette.entries[255][2] = 9;
    EXPECT_EQ(record.redAt(c.x, 1), c.rgb[0]) << c.what;
    EXPECT_EQ(record.greenAt(c.x, 1), c.rgb[1]) << c.what;
    EXPECT_EQ(record.blueAt(c.x, 1), c.rgb[2]) << c.what;
    // The pixels belong to the vector; the record's destructor would otherwise try to release
    // them.
    record.pixels = nullptr;
  }
}

}  // namespace
