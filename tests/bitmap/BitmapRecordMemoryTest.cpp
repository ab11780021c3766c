// BitmapRecordMemoryTest.cpp: the record's allocation, copy and release in
// global memory, and a copy that runs out of memory.
#include <gtest/gtest.h>

#include <cstring>

#include "bitmap/BitmapData.h"
#include "platform/test_hooks.h"
#include "testing/LuaHarness.h"
#include "tests/bitmap/BitmapRecordMemory.h"

namespace {

// Builds, copies and deletes heap records and compares the count of live global blocks with the
// fixture's baseline. A record with pixels takes two blocks, its own and its pixels', so a source
// and its copy make four. Two tests arm an allocation failure first, which the fixture disarms at
// TearDown; records must be deleted before then.
TEST_F(BitmapRecordMemory, NewRecordIsZeroFilledGlobalMemory) {
  BitmapData* record = new BitmapData;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(live(), 1);
  const unsigned char zero[sizeof(BitmapData)] = {};
  EXPECT_EQ(std::memcmp(record, zero, sizeof zero), 0);
  delete record;
  EXPECT_EQ(live(), 0);
}

TEST_F(BitmapRecordMemory, NoBlockMeansNoRecord) {
  // Makes the very next allocation fail. The new expression then yields null and skips the
  // constructor, which the language does only for a non-throwing operator new.
  FrTestFailGlobalAlloc(1, 0);
  BitmapData* record = new BitmapData;
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(live(), 0);
}

TEST_F(BitmapRecordMemory, RgbCopyHasOwnPixelsAndAnEmptyPalette) {
  BitmapData* source = LuaHarness::makeRecord(10, 3, bfRGB, 32, 600);
  // 96 is 3 lines of 32 bytes, so the two fill bytes after each line's 30 pixel bytes are set and
  // compared too.
  for (int i = 0; i < 96; ++i) source->pixels[i] = static_cast<unsigned char>(i * 7 + 1);
  // Filled although the format is RGB, so that an empty palette in the copy proves it was dropped.
  source->palette.count = 4;
  source->palette.entries[3][1] = 9;
  source->paletteExtra = 0xABCDu;

  BitmapData* copy = new BitmapData(*source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(live(), 4);
  EXPECT_EQ(copy->width, 10u);
  EXPECT_EQ(copy->height, 3u);
  EXPECT_EQ(copy->stride, 32);
  EXPECT_EQ(copy->format, bfRGB);
  EXPECT_EQ(copy->resolution, 600u);
  const BitmapData::BitmapPalette empty{};
  EXPECT_EQ(std::memcmp(&copy->palette, &empty, sizeof empty), 0);
  EXPECT_EQ(copy->paletteExtra, 0u);
  ASSERT_NE(copy->pixels, source->pixels);
  EXPECT_EQ(std::memcmp(copy->pixels, source->pixels, 96), 0);
  delete copy;
  delete source;
}

TEST_F(BitmapRecordMemory, IndexedCopyCarriesTheWholePaletteBlock) {
  BitmapData* source = LuaHarness::makeRecord(4, 2, bfIndexed, 4);
  source->palette.count = 2;
  source->palette.entries[0][0] = 1;
  source->palette.entries[255][2] = 200;  // beyond count, still carried
  source->paletteExtra = 77;
  BitmapData* copy = new BitmapData(*source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(&copy->palette, &source->palette, sizeof source->palette), 0);
  EXPECT_EQ(copy->paletteExtra, 77u);
  delete copy;
  delete source;
}

TEST_F(BitmapRecordMemory, CopyWithoutPixelMemoryRaisesMemoryFullAndLeavesNothing) {
  BitmapData* source = LuaHarness::makeRecord(10, 3, bfRGB, 32);
  FrTestFailGlobalAlloc(2, 0);  // the record's block succeeds, its pixels fail
  const char* failure = nullptr;
  try {
    BitmapData* copy = new BitmapData(*source);
    delete copy;
  } catch (const char* text) {
    failure = text;
  }
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ(failure, "memory full");
  // The constructor threw after the record's block was obtained, so the new expression itself
  // gives that block back; the copy's destructor does not run.
  EXPECT_EQ(live(), 2);  // only the source
  delete source;
}

TEST_F(BitmapRecordMemory, RecordWithoutPixelsIsCopiedAndReleasedAlone) {
  BitmapData* source = new BitmapData;
  // The size claims 5 lines of 16 bytes, but the null pixel pointer decides: the copy allocates no
  // pixels.
  source->width = 5;
  source->height = 5;
  source->stride = 16;
  source->format = bfRGB;
  BitmapData* copy = new BitmapData(*source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->pixels, nullptr);
  EXPECT_EQ(live(), 2);
  delete copy;
  EXPECT_EQ(live(), 1);
  delete source;
}

}  // namespace
