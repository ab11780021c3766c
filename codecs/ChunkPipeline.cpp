// ChunkPipeline.cpp: a queue of chunks, one task group each; and the inline
// runner.
#include "codecs/internal/ChunkPipeline.h"

#include <exception>
#include <new>
#include <utility>

namespace fr::codecs {
namespace {

class Inline final : public TaskRunner {
 public:
  unsigned Workers() const override { return 1; }
  std::unique_ptr<Group> NewGroup() override { return std::make_unique<Group>(); }
  void Run(Group&, std::function<void()> task) override { task(); }
  void Wait(Group&) override {}
};

void workSafely(ChunkPipeline::Chunk* chunk) {
  try {
    chunk->Work();
  } catch (const std::bad_alloc&) {
    chunk->failed = true;
    chunk->error = "out of memory";
  } catch (const std::exception& e) {
    chunk->failed = true;
    chunk->error = e.what();
  }
}

}  // namespace

TaskRunner& InlineTasks() {
  static Inline runner;
  return runner;
}

unsigned ChunkPipeline::DefaultLimit(const TaskRunner* tasks) {
  const unsigned workers = tasks != nullptr ? tasks->Workers() : 1;
  // One per worker, one that the waiting thread runs itself, and one more
  // queued behind them, so no worker waits while the oldest is taken back.
  return (workers == 0 ? 1 : workers) + 2;
}

ChunkPipeline::ChunkPipeline(TaskRunner* tasks, unsigned limit)
    : tasks_(tasks != nullptr ? *tasks : InlineTasks()),
      limit_(limit != 0 ? limit : DefaultLimit(tasks)) {}

ChunkPipeline::~ChunkPipeline() {
  for (const std::unique_ptr<Chunk>& chunk : inFlight_) tasks_.Wait(*chunk->group_);
}

void ChunkPipeline::Submit(std::unique_ptr<Chunk> chunk) {
  chunk->group_ = tasks_.NewGroup();
  Chunk* raw = chunk.get();
  inFlight_.push_back(std::move(chunk));
  tasks_.Run(*raw->group_, [raw] { workSafely(raw); });
}

std::unique_ptr<ChunkPipeline::Chunk> ChunkPipeline::TakeOldest() {
  std::unique_ptr<Chunk> chunk = std::move(inFlight_.front());
  inFlight_.pop_front();
  tasks_.Wait(*chunk->group_);
  return chunk;
}

}  // namespace fr::codecs
