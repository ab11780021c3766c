// WorkPool.h: the tool's worker threads, shared by files and by the bands
// of their pages.
//
// Two kinds of work: jobs (a whole file, posted with Post) and tasks (one
// band of a page, run in a TaskGroup). Idle workers take tasks before jobs,
// so the bands of pages already open finish before new files are opened.
// A task queued with RunFirst goes ahead of every task queued with Run: for
// work that other tasks wait on (the realigning estimate's tiles, which
// every later band of the page needs), so that it is not held up behind
// the bands already queued.
// A thread that waits for its group runs queued tasks itself meanwhile, so a
// job that waits for its bands on a worker can never deadlock the pool, and
// a pool of one worker still runs everything.
//
// Threads that the system refuses (a process or address-space limit) are
// not an error: the pool runs with those that started, and with none the
// thread that calls WaitJobs runs the jobs itself. StartFailure says why.
//
// Ownership: the pool owns its threads; the destructor runs the remaining
// jobs and tasks, then joins. A job or task must not throw (the tool's catch
// every exception and turn them into results). Thread safety: every method
// may be called from any thread.
#ifndef FR_PIPELINE_WORKPOOL_H
#define FR_PIPELINE_WORKPOOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fr::pipeline {

class WorkPool {
 public:
  // Tasks that belong together; Wait returns when all have run.
  class TaskGroup {
   public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

   private:
    friend class WorkPool;
    std::size_t pending_ = 0;  // guarded by the pool's mutex
  };

  // Starts `workers` threads (at least 1), or as many of them as the
  // system lets start.
  explicit WorkPool(unsigned workers);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The threads that run the work: those started, or 1 (the caller of
  // WaitJobs) when none could start.
  unsigned Workers() const { return threads_.empty() ? 1 : static_cast<unsigned>(threads_.size()); }
  // The threads asked for, those that started, and why fewer started
  // (empty when all did).
  unsigned Requested() const { return requested_; }
  unsigned Started() const { return static_cast<unsigned>(threads_.size()); }
  const std::string& StartFailure() const { return startFailure_; }

  // Queues a job; some worker runs it.
  void Post(std::function<void()> job);
  // Queues a task of `group`.
  void Run(TaskGroup& group, std::function<void()> task);
  // Queues a task of `group` ahead of the tasks queued with Run (after
  // those already queued with RunFirst).
  void RunFirst(TaskGroup& group, std::function<void()> task);
  // Queues `count` runs of `task` as RunFirst would, at once: one lock and
  // one wake for them all (helpers that share out a job of many parts).
  void RunFirst(TaskGroup& group, std::size_t count, const std::function<void()>& task);
  // Returns when every task of `group` has run, running queued tasks (of
  // any group) on this thread while it waits.
  void Wait(TaskGroup& group);
  // Returns when every posted job has run; runs them on this thread when
  // no worker could start.
  void WaitJobs();

 private:
  void workerLoop();
  // Runs the first queued task without the lock and counts it done.
  // REQUIRES: `lock` holds mutex_ and a task is queued.
  void runFirstTask(std::unique_lock<std::mutex>& lock);

  struct Task {
    std::function<void()> work;
    TaskGroup* group;
  };

  std::mutex mutex_;
  std::condition_variable wake_;  // work queued, or stopping
  std::condition_variable done_;  // a task or job finished
  std::deque<Task> tasks_;
  std::size_t urgent_ = 0;  // the first tasks_, queued with RunFirst
  std::deque<std::function<void()>> jobs_;
  std::size_t jobsRunning_ = 0;
  bool stopping_ = false;
  unsigned requested_ = 0;
  std::string startFailure_;
  std::vector<std::thread> threads_;
};

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_WORKPOOL_H
