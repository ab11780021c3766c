// WorkPoolTest.cpp: the work pool's jobs and task groups.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "pipeline/WorkPool.h"
#include "tests/pipeline/AddressLimit.h"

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

// A pool of one worker, held by a task of its own until Release, and tasks
// that note a letter each as they run.
class HeldWorker {
 public:
  HeldWorker() {
    pool.Run(blocker_, [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return release_; });
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }
  ~HeldWorker() {
    Release();
    pool.Wait(blocker_);
  }
  HeldWorker(const HeldWorker&) = delete;
  HeldWorker& operator=(const HeldWorker&) = delete;

  std::function<void()> Note(char c) {
    return [this, c] {
      std::lock_guard<std::mutex> lock(mutex_);
      order_ += c;
      changed_.notify_all();
    };
  }
  // Lets the worker go and answers the letters once `count` are noted: the
  // worker alone has taken the queue then (a thread waiting for a group
  // takes tasks too, and the two could note them out of order).
  std::string ReleaseAndWaitFor(std::size_t count) {
    Release();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return order_.size() >= count; });
    return order_;
  }

  WorkPool pool{1};

 private:
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, release_ = false;
  std::string order_;
  WorkPool::TaskGroup blocker_;
};

// Tasks queued with RunFirst run before those queued with Run, in the order
// they were queued, whichever was queued first; a waiting thread takes them
// in the same order.
TEST(WorkPoolTest, UrgentTasksRunBeforeTheTasksAlreadyQueued) {
  for (const bool waiterRuns : {false, true}) {
    HeldWorker held;
    WorkPool::TaskGroup group;
    held.pool.Run(group, held.Note('a'));
    held.pool.RunFirst(group, held.Note('U'));
    held.pool.Run(group, held.Note('b'));
    held.pool.RunFirst(group, held.Note('V'));
    if (waiterRuns) {
      // This thread runs the queued tasks while the worker is held.
      WorkPool::TaskGroup last;
      held.pool.Run(last, held.Note('c'));
      held.pool.Wait(last);
    }
    EXPECT_EQ(held.ReleaseAndWaitFor(waiterRuns ? 5 : 4), waiterRuns ? "UVabc" : "UVab");
    held.pool.Wait(group);
  }
}

// RunFirst of many runs of one task queues them all as one RunFirst each
// would: ahead of the tasks queued with Run, after the urgent ones before;
// none for a count of 0, and the group is waited for all of them.
TEST(WorkPoolTest, ManyRunsOfAnUrgentTaskQueueAsOneEach) {
  HeldWorker held;
  WorkPool::TaskGroup group, none;
  held.pool.Run(group, held.Note('a'));
  held.pool.RunFirst(group, held.Note('U'));
  held.pool.RunFirst(group, 3, held.Note('W'));
  held.pool.RunFirst(none, 0, held.Note('X'));
  held.pool.RunFirst(group, held.Note('V'));
  held.pool.Wait(none);
  EXPECT_EQ(held.ReleaseAndWaitFor(6), "UWWWVa");
  held.pool.Wait(group);
}

// In a child: under an address-space limit of `roomMiB` above what is
// mapped, a pool of 64 runs 20 jobs; exits 0 when every job ran, with
// fewer workers than asked (1 when `someStart` is false) and a reason.
[[noreturn]] void runPoolUnderLimit(std::uint64_t roomMiB, bool someStart) {
  addresslimit::LimitAddressSpace(roomMiB << 20);
  std::atomic<int> ran{0};
  unsigned workers = 0;
  bool explained = false;
  {
    WorkPool pool(64);
    workers = pool.Workers();
    explained = !pool.StartFailure().empty() && pool.Requested() == 64;
    for (int job = 0; job < 20; ++job) pool.Post([&ran] { ++ran; });
    pool.WaitJobs();
  }
  const bool fewer = someStart ? workers > 1 && workers < 64 : workers == 1;
  std::_Exit(ran.load() == 20 && fewer && explained ? 0 : 4);
}

// Under an address-space limit that leaves room for a few thread stacks
// (8 MiB each), or for none, a pool starts what it can and still runs
// every job; the first refused thread must not end the process
// ("terminate called without an active exception").
TEST(WorkPoolDeathTest, ThreadsThatCannotStartLeaveThePoolWithThoseThatDid) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::uint64_t roomMiB;  // address space left above what is mapped
    bool someStart;         // whether any worker can start in it
  } cases[] = {{40, true}, {1, false}};
  for (const auto& c : cases) {
    EXPECT_EXIT(runPoolUnderLimit(c.roomMiB, c.someStart), ::testing::ExitedWithCode(0), "")
        << c.roomMiB << " MiB of room";
  }
}

}  // namespace
