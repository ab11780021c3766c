// PoolTasks.h: the tool's worker pool as the codecs' TaskRunner, so that
// PNG and TIFF chunks are compressed by the same workers that filter bands.
//
// Ownership: borrows the pool, which must outlive it. Thread safety: as the
// pool's; a codec waiting for its chunk runs queued tasks meanwhile, so a
// writer on a worker never deadlocks the pool.
#ifndef FR_PIPELINE_POOLTASKS_H
#define FR_PIPELINE_POOLTASKS_H

#include <functional>
#include <memory>
#include <utility>

#include "codecs/TaskRunner.h"
#include "pipeline/WorkPool.h"

namespace fr::pipeline {

class PoolTasks final : public codecs::TaskRunner {
 public:
  explicit PoolTasks(WorkPool& pool) : pool_(pool) {}

  unsigned Workers() const override { return pool_.Workers(); }
  std::unique_ptr<Group> NewGroup() override { return std::make_unique<PoolGroup>(); }
  void Run(Group& group, std::function<void()> task) override {
    pool_.Run(static_cast<PoolGroup&>(group).tasks, std::move(task));
  }
  void Wait(Group& group) override { pool_.Wait(static_cast<PoolGroup&>(group).tasks); }

 private:
  struct PoolGroup final : Group {
    WorkPool::TaskGroup tasks;
  };
  WorkPool& pool_;
};

}  // namespace fr::pipeline

#endif  // FR_PIPELINE_POOLTASKS_H
