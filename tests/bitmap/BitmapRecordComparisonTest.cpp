// BitmapRecordComparisonTest.cpp: the record's comparison, of pixels, fill
// bytes, fields and palette, and of records without pixel memory.
#include <gtest/gtest.h>

#include <functional>

#include "bitmap/BitmapData.h"
#include "testing/LuaHarness.h"
#include "tests/bitmap/BitmapRecordMemory.h"

namespace {

// Each test starts from a pair that differs in nothing, so an inequality comes from the one change
// the test makes.
class BitmapRecordComparison : public BitmapRecordMemory {
 protected:
  // Two equal 3 × 2 indexed records (stride 4, one fill byte per line).
  void SetUp() override {
    BitmapRecordMemory::SetUp();
    a_ = LuaHarness::makeRecord(3, 2, bfIndexed, 4, 300);
    // With stride 4 and width 3, bytes 3 and 7 are the fill bytes.
    for (int i = 0; i < 8; ++i) a_->pixels[i] = static_cast<unsigned char>(i);
    a_->palette.count = 2;
    a_->palette.entries[0][0] = 10;
    a_->palette.entries[1][1] = 11;
    // The cases alter b's pixels and expect a to differ, so they rely on the copy having pixel
    // memory of its own.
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
         // The record that isEqual is called on sets the range: a's count of 2 stops before entry
         // 4, b's count of 5 reaches it, so the two directions disagree.
         b.palette.count = 5;
         b.palette.entries[4][0] = 44;
       },
       true, false},
      {"other count and extra word only",
       [](BitmapData&, BitmapData& b) {
         // Entry 0 matches under b's count and entries 0 and 1 under a's; neither the counts nor
         // the extra word are compared themselves.
         b.palette.count = 1;
         b.paletteExtra = 5;
       },
       true, true},
      {"non-indexed records ignore the palette",
       [](BitmapData& a, BitmapData& b) {
         // Both formats change together, since a differing format alone would make the records
         // unequal.
         a.format = b.format = bfGray;
         b.palette.entries[0][0] = 99;
       },
       true, true},
      {"count beyond 256 reads 256 entries",
       [](BitmapData& a, BitmapData& b) { a.palette.count = b.palette.count = 100000; }, true,
       true},
      {"count beyond 256, last entry differs",
       [](BitmapData& a, BitmapData& b) {
         // Here a's count is cut to 256 and reaches entry 255, while b's count is still 2 and
         // never gets there.
         a.palette.count = 100000;
         b.palette.entries[255][0] = 1;
       },
       false, true},
  };
  for (const auto& c : cases) {
    // Fresh copies keep one case's change out of the next.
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
  // The copy, the comparisons and TearDown still use b_, so it must not keep the freed address.
  b_->pixels = nullptr;
  EXPECT_FALSE(a_->isEqual(*b_));
  EXPECT_FALSE(b_->isEqual(*a_));
  BitmapData* c = new BitmapData(*b_);
  // Pixel memory missing on one side makes records unequal; missing on both, with the same fields,
  // they are equal.
  EXPECT_TRUE(b_->isEqual(*c));
  delete c;
}

}  // namespace
