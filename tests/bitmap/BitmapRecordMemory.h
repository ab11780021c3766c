// BitmapRecordMemory.h: the fixture of the bitmap record's memory tests.
//
// It counts the process's live global blocks at SetUp and checks at
// TearDown that as many are live again (no block leaked), with any
// injected allocation failure disarmed. Thread safety: one test at a time.
#ifndef FR_TESTS_BITMAP_BITMAPRECORDMEMORY_H
#define FR_TESTS_BITMAP_BITMAPRECORDMEMORY_H

#include <gtest/gtest.h>

#include "platform/test_hooks.h"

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

#endif  // FR_TESTS_BITMAP_BITMAPRECORDMEMORY_H
