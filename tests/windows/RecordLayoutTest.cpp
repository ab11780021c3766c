// RecordLayoutTest.cpp: the bitmap record and the script object's block as
// the 32-bit host lays them out, checked in the Windows build itself.
//
// BitmapData.h holds static_asserts for the same offsets; these tests print
// the figures the compiler actually produced for this target and fail
// loudly if the build were ever not a 32-bit one (the asserts would then
// check the 64-bit layout instead).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "bitmap/BitmapData.h"
#include "bitmap/LBitmapData.h"

namespace {

TEST(RecordLayout, IsTheHostsThirtyTwoBitLayout) {
  ASSERT_EQ(sizeof(void*), 4u) << "the Windows module is a 32-bit image";

  struct Field {
    const char* name;
    std::size_t offset;
    std::size_t expected;
  };
  const Field fields[] = {
      {"width", offsetof(BitmapData, width), 0},
      {"height", offsetof(BitmapData, height), 4},
      {"stride", offsetof(BitmapData, stride), 8},
      {"format", offsetof(BitmapData, format), 12},
      {"pixels", offsetof(BitmapData, pixels), 16},
      {"resolution", offsetof(BitmapData, resolution), 20},
      {"palette.count", offsetof(BitmapData, palette.count), 24},
      {"palette.entries", offsetof(BitmapData, palette.entries), 28},
      {"paletteExtra", offsetof(BitmapData, paletteExtra), 796},
  };
  for (const Field& field : fields) {
    EXPECT_EQ(field.offset, field.expected) << field.name;
    std::printf("BitmapData.%s at %u\n", field.name, static_cast<unsigned>(field.offset));
  }
  EXPECT_EQ(sizeof(BitmapData), 800u);
  EXPECT_EQ(sizeof(BitmapData::BitmapPalette), 772u);
  std::printf("sizeof(BitmapData) = %u\n", static_cast<unsigned>(sizeof(BitmapData)));
}

TEST(RecordLayout, BoxIsOnePointerOfFourBytes) {
  EXPECT_EQ(sizeof(BitmapBox), 4u);
  EXPECT_EQ(offsetof(BitmapBox, record), 0u);
  std::printf("sizeof(BitmapBox) = %u\n", static_cast<unsigned>(sizeof(BitmapBox)));
}

}  // namespace
