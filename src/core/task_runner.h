#pragma once
// The background runtime: tasks run on a pool of threads that grows whenever
// every worker is busy, so a task that waits for minutes (a sign-in, an upload,
// the meeting watcher) never holds up the others.

#include <chrono>
#include <functional>
#include <memory>

namespace corvamote {

class TaskRunner {
 public:
  TaskRunner();
  // Tasks still running finish on their own threads.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  void spawn(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();
  // The same for at most this long; false when a task is still queued or running.
  bool wait_idle_for(std::chrono::milliseconds timeout);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvamote
