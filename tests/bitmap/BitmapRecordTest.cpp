// BitmapRecordTest.cpp: the record's derived values, allocation, copy,
// release, pixel readers and comparison.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "bitmap/BitmapData.h"
#include "platform/test_hooks.h"
#include "testing/LuaHarness.h"

namespace {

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
    std::size_t bytes = 7;
    const bool fits = c.bytes <= static_cast<std::uint64_t>(PTRDIFF_MAX);
    EXPECT_EQ(record.pixelBytes(&bytes), fits) << c.height << " x " << c.stride;
    EXPECT_EQ(bytes, fits ? static_cast<std::size_t>(c.bytes) : 7u);
  }
}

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

class BitmapRecordMemory : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = FrTestLiveGlobalBlocks(); }
  void TearDown() override {
    FrTestFailGlobalAlloc(0, 0);
    EXPECT_EQ(FrTestLiveGlobalBlocks(), baseline_) << "global blocks leaked";
  }
  long live() const { return FrTestLiveGlobalBlocks() - baseline_; }

  long baseline_ = 0;
};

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
  FrTestFailGlobalAlloc(1, 0);
  BitmapData* record = new BitmapData;
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(live(), 0);
}

TEST_F(BitmapRecordMemory, RgbCopyHasOwnPixelsAndAnEmptyPalette) {
  BitmapData* source = LuaHarness::makeRecord(10, 3, bfRGB, 32, 600);
  for (int i = 0; i < 96; ++i) source->pixels[i] = static_cast<unsigned char>(i * 7 + 1);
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
  EXPECT_EQ(live(), 2);  // only the source
  delete source;
}

TEST_F(BitmapRecordMemory, RecordWithoutPixelsIsCopiedAndReleasedAlone) {
  BitmapData* source = new BitmapData;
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

// One line of a small record, filled by the case.
struct ReaderCase {
  const char* what;
  std::int32_t format;
  std::vector<unsigned char> line;
  std::uint32_t x;
  unsigned char rgb[3];
};

TEST(BitmapRecordReaders, ColourByFormat) {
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
    record.palette.count = 1;
    record.palette.entries[255][0] = 7;
    record.palette.entries[255][1] = 8;
    record.palette.entries[255][2] = 9;
    EXPECT_EQ(record.redAt(c.x, 1), c.rgb[0]) << c.what;
    EXPECT_EQ(record.greenAt(c.x, 1), c.rgb[1]) << c.what;
    EXPECT_EQ(record.blueAt(c.x, 1), c.rgb[2]) << c.what;
    record.pixels = nullptr;
  }
}

class BitmapRecordComparison : public BitmapRecordMemory {
 protected:
  // Two equal 3 × 2 indexed records (stride 4, one fill byte per line).
  void SetUp() override {
    BitmapRecordMemory::SetUp();
    a_ = LuaHarness::makeRecord(3, 2, bfIndexed, 4, 300);
    for (int i = 0; i < 8; ++i) a_->pixels[i] = static_cast<unsigned char>(i);
    a_->palette.count = 2;
    a_->palette.entries[0][0] = 10;
    a_->palette.entries[1][1] = 11;
    b_ = new BitmapData(*a_);
  }
  void TearDown() override {
    delete a_;
    delete b_;
    BitmapRecordMemory::TearDown();
  }
  BitmapData* a_ = nullptr;
  BitmapData* b_ = nullptr;
};

TEST_F(BitmapRecordComparison, Cases) {
  const struct {
    const char* what;
    std::function<void(BitmapData& a, BitmapData& b)> change;
    bool aEqualsB, bEqualsA;
  } cases[] = {
      {"identical copies", [](BitmapData&, BitmapData&) {}, true, true},
      {"a fill byte differs", [](BitmapData&, BitmapData& b) { b.pixels[7] = 1; }, false, false},
      {"a pixel differs", [](BitmapData&, BitmapData& b) { b.pixels[0] = 9; }, false, false},
      {"resolution differs", [](BitmapData&, BitmapData& b) { b.resolution = 301; }, false, false},
      {"format differs", [](BitmapData&, BitmapData& b) { b.format = bfGray; }, false, false},
      {"width differs", [](BitmapData&, BitmapData& b) { b.width = 2; }, false, false},
      {"palette entry within the count",
       [](BitmapData&, BitmapData& b) { b.palette.entries[1][2] = 1; }, false, false},
      {"entries beyond the smaller count",
       [](BitmapData&, BitmapData& b) {
         b.palette.count = 5;
         b.palette.entries[4][0] = 44;
       },
       true, false},
      {"other count and extra word only",
       [](BitmapData&, BitmapData& b) {
         b.palette.count = 1;
         b.paletteExtra = 5;
       },
       true, true},
      {"non-indexed records ignore the palette",
       [](BitmapData& a, BitmapData& b) {
         a.format = b.format = bfGray;
         b.palette.entries[0][0] = 99;
       },
       true, true},
      {"count beyond 256 reads 256 entries",
       [](BitmapData& a, BitmapData& b) { a.palette.count = b.palette.count = 100000; }, true,
       true},
      {"count beyond 256, last entry differs",
       [](BitmapData& a, BitmapData& b) {
         a.palette.count = 100000;
         b.palette.entries[255][0] = 1;
       },
       false, true},
  };
  for (const auto& c : cases) {
    BitmapData* a = new BitmapData(*a_);
    BitmapData* b = new BitmapData(*b_);
    c.change(*a, *b);
    EXPECT_EQ(a->isEqual(*b), c.aEqualsB) << c.what;
    EXPECT_EQ(b->isEqual(*a), c.bEqualsA) << c.what;
    EXPECT_TRUE(a->isEqual(*a)) << c.what;
    delete a;
    delete b;
  }
}

TEST_F(BitmapRecordComparison, RecordsWithoutPixelMemoryReadNothing) {
  GlobalFree(b_->pixels);
  b_->pixels = nullptr;
  EXPECT_FALSE(a_->isEqual(*b_));
  EXPECT_FALSE(b_->isEqual(*a_));
  BitmapData* c = new BitmapData(*b_);
  EXPECT_TRUE(b_->isEqual(*c));
  delete c;
}

}  // namespace
