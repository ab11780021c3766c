// MemoryBudget.h: the memory that one run of the tool may hold for the
// pages in flight, shared by every file, page, band and (compressed) chunk
// that runs at the same time.
//
// Each page's working set is computed from its header before anything is
// allocated for it (the codecs' buffers, the filter's chunks and bands in
// flight) and taken from the budget for as long as the page runs. A page
// whose smallest working set exceeds the whole budget is refused; one that
// fits only when others are done waits for them; a page that gets less than
// it asked for shrinks its bands in flight to what it got. Other stages
// (for example compressed chunks queued for a writer) take and give back
// their bytes through the same object, so the one figure bounds them all.
//
// Units: bytes. Thread safety: every method may be called from any thread.
// A wait ends when enough is released or when the cancel flag is set.
#ifndef FR_PIPELINE_MEMORYBUDGET_H
#define FR_PIPELINE_MEMORYBUDGET_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace fr::pipeline {

class MemoryBudget {
 public:
  // A budget of `limit` bytes; 0 means no limit.
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // 0 when there is no limit.
  std::uint64_t Limit() const { return limit_; }
  // The bytes held now, and the most held at any time so far.
  std::uint64_t InUse() const;
  std::uint64_t Peak() const;

  // Waits until at least `least` bytes are free, then takes as many of
  // `wanted` bytes (at least `least`) as are free and returns that amount.
  // Returns 0 at once when `least` exceeds the whole limit (it can never
  // fit), and 0 when `cancel` is set while waiting. REQUIRES: least >= 1,
  // least <= wanted.
  std::uint64_t Take(std::uint64_t least, std::uint64_t wanted,
                     const std::atomic<bool>* cancel = nullptr);
  // Takes `bytes` only when they are free now; false otherwise.
  bool TryTake(std::uint64_t bytes);
  // Gives back bytes taken before.
  void Give(std::uint64_t bytes);

 private:
  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::uint64_t used_ = 0;  // guarded by mutex_
  std::uint64_t peak_ = 0;  // guarded by mutex_
};

// Bytes taken from a budget, given back when the object goes (RAII).
class MemoryHold {
 public:
  MemoryHold() = default;
  MemoryHold(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  ~MemoryHold() { Reset(); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  MemoryHold(MemoryHold&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  MemoryHold& operator=(MemoryHold&& other) noexcept {
    if (this != &other) {
      Reset();
      budget_ = other.budget_;
      bytes_ = other.bytes_;
      other.bytes_ = 0;
    }
    return *this;
  }

  std::uint64_t Bytes() const { return bytes_; }
  // Gives back what is held beyond `bytes`.
  void ShrinkTo(std::uint64_t bytes);
  void Reset() { ShrinkTo(0); }

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// The default budget: a quarter of the physical memory, or the control
// group's limit when that is lower; 0 (no limit) when neither is known.
std::uint64_t DefaultMemoryBudget(std::uint64_t physical, std::uint64_t groupLimit);

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_MEMORYBUDGET_H
