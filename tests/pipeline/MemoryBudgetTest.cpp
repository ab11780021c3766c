// MemoryBudgetTest.cpp: the memory budget that pages and their bands take
// their working sets from, and its default from the machine's memory.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pipeline/MemoryBudget.h"

namespace {

TEST(MemoryBudgetTest, TakeWaitsForWhatOthersGiveBackAndNeverExceedsTheLimit) {
  fr::pipeline::MemoryBudget budget(100);
  EXPECT_EQ(budget.Take(101, 200), 0u) << "can never fit";
  EXPECT_EQ(budget.Take(10, 60), 60u);
  EXPECT_EQ(budget.Take(10, 60), 40u) << "gets what is free";
  EXPECT_FALSE(budget.TryTake(1));
  std::atomic<bool> cancel{true};
  EXPECT_EQ(budget.Take(50, 50, &cancel), 0u) << "a cancelled wait ends";
  std::thread giver([&] { budget.Give(60); });
  EXPECT_EQ(budget.Take(50, 50), 50u);
  giver.join();
  EXPECT_EQ(budget.InUse(), 90u);
  EXPECT_EQ(budget.Peak(), 100u);
  EXPECT_EQ(fr::pipeline::DefaultMemoryBudget(16u << 30, 0), 4u << 30);
  EXPECT_EQ(fr::pipeline::DefaultMemoryBudget(16u << 30, 1u << 30), 1u << 30);
  EXPECT_EQ(fr::pipeline::DefaultMemoryBudget(0, 0), 0u);
}

}  // namespace
