// TaskRunner.h: how a codec hands independent pieces of work (compressing a
// run of PNG rows, encoding or decoding a group of TIFF strips) to the
// caller's threads, without knowing them.
//
// The caller owns the threads and the runner; a reader or writer only
// borrows it (WriteOptions::tasks, ImageReader::UseTasks) and never keeps a
// task queued past its own destructor. Tasks of one Group are waited for
// together; a codec keeps one group per chunk in flight, so it can take the
// chunks back in order while later ones still run.
//
// Thread safety: every method may be called from any thread. A task must
// not throw; the codecs catch inside their tasks and keep the reason.
#ifndef FR_CODECS_TASKRUNNER_H
#define FR_CODECS_TASKRUNNER_H

#include <functional>
#include <memory>

namespace fr::codecs {

class TaskRunner {
 public:
  // Tasks that are waited for together. Made by NewGroup of the same runner.
  class Group {
   public:
    virtual ~Group() = default;
  };

  virtual ~TaskRunner() = default;

  // The threads that may run tasks at once (at least 1).
  virtual unsigned Workers() const = 0;
  virtual std::unique_ptr<Group> NewGroup() = 0;
  // Queues `task` in `group`; it may also run at once on this thread.
  virtual void Run(Group& group, std::function<void()> task) = 0;
  // Returns when every task of `group` has run (the caller may run queued
  // tasks meanwhile).
  virtual void Wait(Group& group) = 0;
};

// A runner that runs each task at once on the calling thread: what a codec
// uses when it was given none.
TaskRunner& InlineTasks();

}  // namespace fr::codecs

#endif  // FR_CODECS_TASKRUNNER_H
