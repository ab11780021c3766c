// MemoryBudget.cpp: a counter of bytes under a mutex, with waiting.
#include "pipeline/MemoryBudget.h"

#include <algorithm>
#include <chrono>

namespace fr::pipeline {

std::uint64_t MemoryBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

std::uint64_t MemoryBudget::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

std::uint64_t MemoryBudget::Take(std::uint64_t least, std::uint64_t wanted,
                                 const std::atomic<bool>* cancel) {
  // Raising `wanted` to `least` means the amount taken below is never under `least`.
  wanted = std::max(least, wanted);
  std::unique_lock<std::mutex> lock(mutex_);
  if (limit_ == 0) {
    used_ += wanted;
    peak_ = std::max(peak_, used_);
    return wanted;
  }
  if (least > limit_) return 0;
  // The cancel flag is set from a signal handler, which cannot notify: the
  // wait looks at it now and then.
  while (limit_ - used_ < least) {
    if (cancel != nullptr && cancel->load()) return 0;
    released_.wait_for(lock, std::chrono::milliseconds(50));
  }
  // With limit 100, 70 in use, `least` 20 and `wanted` 50, this takes the 30 that are free.
  const std::uint64_t taken = std::min(wanted, limit_ - used_);
  used_ += taken;
  peak_ = std::max(peak_, used_);
  return taken;
}

bool MemoryBudget::TryTake(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Subtracting cannot wrap, since under a limit `used_` never exceeds `limit_`; adding `bytes` to
  // `used_` could overflow.
  if (limit_ != 0 && limit_ - used_ < bytes) return false;
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  return true;
}

void MemoryBudget::Give(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Giving back more than is held stops at 0 instead of wrapping to a huge count.
    used_ -= std::min(used_, bytes);
  }
  // Waiters need different amounts, so all are woken and each checks its own `least` again.
  released_.notify_all();
}

void MemoryHold::ShrinkTo(std::uint64_t bytes) {
  // A moved-from hold has 0 bytes and returns here, so nothing is given back twice.
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->Give(bytes_ - bytes);
  bytes_ = bytes;
}

std::uint64_t DefaultMemoryBudget(std::uint64_t physical, std::uint64_t groupLimit) {
  const std::uint64_t quarter = physical / 4;
  if (quarter == 0) return groupLimit;
  return groupLimit != 0 ? std::min(quarter, groupLimit) : quarter;
}

}  // namespace fr::pipeline
