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

// Tasks queued with RunFirst run before those queued with Run, in the order
// they were queued, whichever was queued first; a waiting thread takes them
// in the same order.
TEST(WorkPoolTest, UrgentTasksRunBeforeTheTasksAlreadyQueued) {
  for (const bool waiterRuns : {false, true}) {
    WorkPool pool(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    std::string order;
    WorkPool::TaskGroup blocker, group;
    // Holds the only worker until every task is queued.
    pool.Run(blocker, [&] {
      std::unique_lock<std::mutex> lock(mutex);
      started = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return started; });
    }
    const auto note = [&](char c) {
      return [&order, &mutex, c] {
        std::lock_guard<std::mutex> lock(mutex);
        order += c;
      };
    };
    pool.Run(group, note('a'));
    pool.RunFirst(group, note('U'));
    pool.Run(group, note('b'));
    pool.RunFirst(group, note('V'));
    if (waiterRuns) {
      // This thread runs the queued tasks while the worker is held.
      WorkPool::TaskGroup last;
      pool.Run(last, note('c'));
      pool.Wait(last);
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    changed.notify_all();
    pool.Wait(group);
    pool.Wait(blocker);
    EXPECT_EQ(order, waiterRuns ? "UVabc" : "UVab");
  }
}

// RunFirst of many runs of one task queues them all as one RunFirst each
// would: ahead of the tasks queued with Run, after the urgent ones before;
// none for a count of 0, and the group is waited for all of them.
TEST(WorkPoolTest, ManyRunsOfAnUrgentTaskQueueAsOneEach) {
  WorkPool pool(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false;
  std::string order;
  WorkPool::TaskGroup blocker, group, none;
  pool.Run(blocker, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  const auto note = [&](char c) {
    return std::function<void()>([&order, &mutex, &changed, c] {
      std::lock_guard<std::mutex> lock(mutex);
      order += c;
      changed.notify_all();
    });
  };
  pool.Run(group, note('a'));
  pool.RunFirst(group, note('U'));
  pool.RunFirst(group, 3, note('W'));
  pool.RunFirst(none, 0, note('X'));
  pool.RunFirst(group, note('V'));
  pool.Wait(none);
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  {
    // The worker alone takes the queue: a thread waiting for the group
    // would take tasks too, and the two could note them out of order.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return order.size() == 6; });
  }
  pool.Wait(group);
  pool.Wait(blocker);
  EXPECT_EQ(order, "UWWWVa");
}

// The bytes of address space this process has mapped (/proc/self/statm).
std::uint64_t mappedBytes() {
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? std::uint64_t{pages} * 4096 : 0;
}

// In a child: under an address-space limit of `roomMiB` above what is
// mapped, a pool of 64 runs 20 jobs; exits 0 when every job ran, with
// fewer workers than asked (1 when `someStart` is false) and a reason.
[[noreturn]] void runPoolUnderLimit(std::uint64_t roomMiB, bool someStart) {
  const std::uint64_t mapped = mappedBytes();
  rlimit limit;
  limit.rlim_cur = mapped + (roomMiB << 20);
  limit.rlim_max = RLIM_INFINITY;
  if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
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
