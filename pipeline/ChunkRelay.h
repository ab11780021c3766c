// ChunkRelay.h: how a banded page's chunks go round between its reader
// thread and the calling thread, for the rule's page and the realigning
// page alike.
//
// Chunks start free. The reader thread takes a free one, fills it and
// queues its bands, and passes it on; the calling thread takes the chunks
// passed on, in order, waits for their bands, writes them and releases them
// to be free again. The reader ends by saying how it ended; the calling
// thread stops it on its way out, whatever happened.
//
// Thread safety: every member may be called from either thread.
#ifndef FR_PIPELINE_CHUNKRELAY_H
#define FR_PIPELINE_CHUNKRELAY_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include "pipeline/Outcome.h"

namespace fr::pipeline {

template <typename Chunk>
class ChunkRelay {
 public:
  // A free chunk for the reader; null once the calling thread stopped.
  Chunk* TakeFree() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
    if (stop_) return nullptr;
    Chunk* chunk = free_.front();
    free_.pop_front();
    return chunk;
  }
  // The reader hands on a filled chunk; it may no longer touch it.
  void Pass(Chunk* chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(chunk);
    changed_.notify_all();
  }
  // The reader ended: nothing more is passed on.
  void Finish(Outcome outcome, const Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    readerDone_ = true;
    readOutcome_ = outcome;
    readFailure_ = failure;
    changed_.notify_all();
  }

  // The next chunk passed on, for the calling thread; null once the reader
  // ended and none is left, with *outcome how the reader ended (and
  // *failure why, when it failed).
  Chunk* TakeReady(Outcome* outcome, Failure* failure) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return readerDone_ || !ready_.empty(); });
    if (ready_.empty()) {
      if (readOutcome_ == Outcome::kFailed) *failure = readFailure_;
      *outcome = readOutcome_;
      return nullptr;
    }
    Chunk* chunk = ready_.front();
    ready_.pop_front();
    return chunk;
  }
  // A written chunk, free again (or one free from the start).
  void Release(Chunk* chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(chunk);
    changed_.notify_all();
  }
  // The chunks go back to no one: the page runs without a reader thread.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.clear();
  }
  // The calling thread stops: the reader ends at its next TakeFree.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk*> free_;
  std::deque<Chunk*> ready_;
  bool stop_ = false;        // the calling thread stopped: the reader ends
  bool readerDone_ = false;  // the reader ended: nothing more is passed on
  Outcome readOutcome_ = Outcome::kDone;
  Failure readFailure_;
};

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_CHUNKRELAY_H
