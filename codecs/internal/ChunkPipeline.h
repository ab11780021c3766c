// ChunkPipeline.h: the chunks of one page, worked on by a TaskRunner and
// taken back in the order they were queued, for the codec files only.
//
// A writer fills a chunk on its own thread, queues it and takes finished
// chunks back in order to write them; a reader queues chunks ahead and takes
// them back as its lines are asked for. At most `limit` chunks are in flight,
// so memory is the chunk cost times the limit, whatever the page height.
//
// Ownership: the pipeline owns the chunks in flight; TakeOldest hands one
// back. The destructor waits for every queued task, so no task outlives the
// chunk it works on. Thread safety: one thread uses the pipeline; Work runs
// on the runner's threads, one task per chunk, and touches only its chunk.
#ifndef FR_CODECS_CHUNKPIPELINE_H
#define FR_CODECS_CHUNKPIPELINE_H

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "codecs/TaskRunner.h"

namespace fr::codecs {

class ChunkPipeline {
 public:
  class Chunk {
   public:
    virtual ~Chunk() = default;
    // The work of the chunk, on a task. Sets `failed` and `error` on failure;
    // an exception is caught around it and becomes such a failure.
    virtual void Work() = 0;

    bool failed = false;
    std::string error;

   private:
    friend class ChunkPipeline;
    std::unique_ptr<TaskRunner::Group> group_;
  };

  // `tasks` null: every chunk is worked on at once on the calling thread.
  // `limit` 0: DefaultLimit(tasks).
  ChunkPipeline(TaskRunner* tasks, unsigned limit);
  ~ChunkPipeline();
  ChunkPipeline(const ChunkPipeline&) = delete;
  ChunkPipeline& operator=(const ChunkPipeline&) = delete;

  // Chunks in flight at most.
  unsigned Limit() const { return limit_; }
  bool Full() const { return inFlight_.size() >= limit_; }
  bool Empty() const { return inFlight_.empty(); }

  // Queues `chunk`. REQUIRES: !Full().
  void Submit(std::unique_ptr<Chunk> chunk);
  // Waits for the oldest chunk and hands it back. REQUIRES: !Empty().
  std::unique_ptr<Chunk> TakeOldest();

  // The limit that `limit` 0 stands for with `tasks` (null: InlineTasks).
  static unsigned DefaultLimit(const TaskRunner* tasks);

 private:
  TaskRunner& tasks_;
  const unsigned limit_;
  std::deque<std::unique_ptr<Chunk>> inFlight_;
};

}  // namespace fr::codecs

#endif  // FR_CODECS_CHUNKPIPELINE_H
