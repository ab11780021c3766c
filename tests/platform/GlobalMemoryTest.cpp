// Global memory: zero-filled blocks, accounting, refusal of foreign or
// doubly freed blocks, and the fail-Nth hook that the plug-in's
// out-of-memory tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/test_hooks.h"
#include "platform/win32.h"

namespace {

// Each test drives the Global* calls and checks their answers, the last error and two counters:
// blocks now live and allocation calls made. Both counters run on from one test to the next, so a
// test takes a value first and compares against it instead of expecting an absolute number. The
// fail-Nth setting outlives a test in the same way. TearDown therefore disarms it with (0, 0) even
// when an ASSERT has ended the body early, or the next test would inherit the failure.
class GlobalMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override { FrTestFailGlobalAlloc(0, 0); }
};

TEST_F(GlobalMemoryTest, ZeroInitBlocksAreZeroAndCounted) {
  const long before = FrTestLiveGlobalBlocks();
  // Size 0 must give a counted block too, which is why the four sizes raise the count by exactly
  // 4.
  const SIZE_T sizes[] = {0, 1, 800, 1 << 20};
  std::vector<HGLOBAL> blocks;
  for (SIZE_T size : sizes) {
    HGLOBAL block = GlobalAlloc(GPTR, size);
    ASSERT_NE(block, nullptr) << size;
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0u) << "size " << size << " byte " << i;
    blocks.push_back(block);
  }
  EXPECT_EQ(FrTestLiveGlobalBlocks(), before + 4);
  for (HGLOBAL block : blocks) EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(FrTestLiveGlobalBlocks(), before);
}

TEST_F(GlobalMemoryTest, ZeroSizedBlocksAreDistinct) {
  HGLOBAL a = GlobalAlloc(GPTR, 0);
  HGLOBAL b = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both blocks are still live here; once one is freed, its address could rightly be handed out
  // again.
  EXPECT_NE(a, b);
  GlobalFree(a);
  GlobalFree(b);
}

TEST_F(GlobalMemoryTest, FreeingNullOrAForeignOrFreedBlockIsRefused) {
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  HGLOBAL block = GlobalAlloc(GPTR, 16);
  ASSERT_NE(block, nullptr);
  // Taken while the block still counts, so the one good free below brings the count to live - 1
  // and the refused frees must leave it there.
  const long live = FrTestLiveGlobalBlocks();
  ASSERT_EQ(GlobalFree(block), nullptr);
  SetLastError(ERROR_SUCCESS);
  // GlobalFree answers null on success and hands the same handle back on refusal.
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(FrTestLiveGlobalBlocks(), live - 1);
}

// GlobalSize answers the size asked for a live block only: the bitmap type
// tells a record from any other pointer by it.
TEST_F(GlobalMemoryTest, SizeIsKnownForLiveBlocksOnly) {
  HGLOBAL block = GlobalAlloc(GPTR, 808);
  HGLOBAL empty = GlobalAlloc(GPTR, 0);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(empty, nullptr);
  int foreign = 0;
  struct Case {
    const char* name;
    HGLOBAL handle;
    SIZE_T size;
  };
  const Case cases[] = {{"live block", block, 808},
                        {"live empty block", empty, 0},
                        {"foreign pointer", &foreign, 0},
                        {"null", nullptr, 0}};
  for (const Case& c : cases) {
    // An empty live block and a bad handle both answer size 0, so only the last error tells them
    // apart; it has to be cleared before each call.
    SetLastError(0);
    EXPECT_EQ(GlobalSize(c.handle), c.size) << c.name;
    EXPECT_EQ(GetLastError(), c.handle == block || c.handle == empty
                                  ? 0u
                                  : static_cast<DWORD>(ERROR_INVALID_HANDLE))
        << c.name;
  }
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(GlobalSize(block), 0u) << "a freed block";
  EXPECT_EQ(GlobalFree(empty), nullptr);
}

TEST_F(GlobalMemoryTest, FailNthCountsFromArming) {
  struct Case {
    unsigned long nth;
    int persistent;
    std::vector<bool> expectSuccess;  // calls 1, 2, 3, 4 after arming
  };
  // Row {3, 0} fails the third call alone, row {2, 1} fails the second and goes on failing, and
  // nth 0 fails nothing.
  const Case cases[] = {
      {1, 0, {false, true, true, true}},
      {3, 0, {true, true, false, true}},
      {2, 1, {true, false, false, false}},
      {0, 0, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    GlobalFree(GlobalAlloc(GPTR, 8));  // calls before arming do not count
    const unsigned long callsBefore = FrTestGlobalAllocCalls();
    FrTestFailGlobalAlloc(c.nth, c.persistent);
    for (std::size_t i = 0; i < c.expectSuccess.size(); ++i) {
      SetLastError(ERROR_SUCCESS);
      HGLOBAL block = GlobalAlloc(GPTR, 8);
      EXPECT_EQ(block != nullptr, c.expectSuccess[i]) << "nth " << c.nth << " call " << i + 1;
      if (block == nullptr) {
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
      }
      // After a refused allocation this frees null, which GlobalFree accepts.
      GlobalFree(block);
    }
    FrTestFailGlobalAlloc(0, 0);
    // Failed calls count as well, and neither arming nor disarming resets the counter: each row
    // adds 4.
    EXPECT_EQ(FrTestGlobalAllocCalls(), callsBefore + c.expectSuccess.size());
  }
}

TEST_F(GlobalMemoryTest, ImpossibleSizeFailsWithoutAborting) {
  SetLastError(ERROR_SUCCESS);
  // The largest SIZE_T there is: adding even one byte of bookkeeping to it would wrap round to a
  // tiny request.
  EXPECT_EQ(GlobalAlloc(GPTR, static_cast<SIZE_T>(-1)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace
