// WorkPoolTest.cpp: the work pool's jobs and task groups.
#include <gtest/gtest.h>

#include <atomic>

#include "pipeline/WorkPool.h"

namespace {

using fr::pipeline::WorkPool;

TEST(WorkPoolTest, AJobWaitingForItsTasksOnTheOnlyWorkerRunsThemItself) {
  WorkPool pool(1);
  std::atomic<int> ran{0};
  for (int job = 0; job < 3; ++job) {
    pool.Post([&pool, &ran] {
      WorkPool::TaskGroup group;
      for (int i = 0; i < 5; ++i) pool.Run(group, [&ran] { ++ran; });
      pool.Wait(group);
    });
  }
  pool.WaitJobs();
  EXPECT_EQ(ran.load(), 15);
}

}  // namespace
