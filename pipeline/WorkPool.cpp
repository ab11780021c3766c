// WorkPool.cpp: one mutex, two queues, tasks first (urgent ones at the
// front).
#include "pipeline/WorkPool.h"

#include <cstddef>
#include <system_error>
#include <utility>

namespace fr::pipeline {

WorkPool::WorkPool(unsigned workers) {
  if (workers == 0) workers = 1;
  // Keeps the count asked for, at least 1, even when fewer threads start below.
  requested_ = workers;
  threads_.reserve(workers);
  // A thread that cannot start throws; the ones already running stay, as
  // the pool's (a joinable thread left to unwind would end the process).
  for (unsigned i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error& e) {
      startFailure_ = e.code().message();
      break;
    }
  }
}

WorkPool::~WorkPool() {
  // Without threads nobody else would run the posted jobs, so they run here; otherwise the workers
  // empty both queues before they return.
  if (threads_.empty()) WaitJobs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkPool::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkPool::Run(TaskGroup& group, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted under the same lock as the push, so Wait cannot see zero while the task is still
    // queued.
    ++group.pending_;
    tasks_.push_back(Task{std::move(task), &group});
  }
  wake_.notify_one();
}

void WorkPool::RunFirst(TaskGroup& group, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++group.pending_;
    // The first urgent_ entries of the queue are the urgent ones, so this goes behind them and
    // ahead of the rest: with urgent_ 2 and U1 U2 T1 queued, it lands at index 2, before T1.
    tasks_.insert(tasks_.begin() + static_cast<std::ptrdiff_t>(urgent_),
                  Task{std::move(task), &group});
    ++urgent_;
  }
  wake_.notify_one();
}

void WorkPool::RunFirst(TaskGroup& group, std::size_t count, const std::function<void()>& task) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group.pending_ += count;
    tasks_.insert(tasks_.begin() + static_cast<std::ptrdiff_t>(urgent_), count, Task{task, &group});
    urgent_ += count;
  }
  if (count == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
}

// The waiting thread runs queued tasks itself, of whichever group is in front, so a group finishes
// even when no worker started. It does not take jobs.
void WorkPool::Wait(TaskGroup& group) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (group.pending_ > 0) {
    if (tasks_.empty()) {
      // With the queue empty, the group's remaining tasks are running on other threads;
      // runFirstTask signals as each ends.
      done_.wait(lock);
      continue;
    }
    runFirstTask(lock);
  }
}

void WorkPool::WaitJobs() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (threads_.empty() && !jobs_.empty()) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked so that the job can itself call Post; the loop then picks up what it added.
    lock.unlock();
    job();
    lock.lock();
  }
  done_.wait(lock, [this] { return jobs_.empty() && jobsRunning_ == 0; });
}

void WorkPool::runFirstTask(std::unique_lock<std::mutex>& lock) {
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  // The front task was an urgent one if there were any, so the insert position moves up with it.
  if (urgent_ > 0) --urgent_;
  lock.unlock();
  task.work();
  lock.lock();
  --task.group->pending_;
  // Waiters for different groups and WaitJobs share done_, so all must wake and test their own
  // condition.
  done_.notify_all();
}

void WorkPool::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty() || !jobs_.empty(); });
    if (!tasks_.empty()) {
      runFirstTask(lock);
    } else if (!jobs_.empty()) {
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Raised before unlocking, or WaitJobs could find the queue empty and return while this job
      // still runs.
      ++jobsRunning_;
      lock.unlock();
      job();
      lock.lock();
      --jobsRunning_;
      done_.notify_all();
    } else {
      return;  // stopping, and nothing is left
    }
  }
}

}  // namespace fr::pipeline
