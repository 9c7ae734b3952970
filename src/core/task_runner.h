#pragma once
// The background runtime: tasks run on a pool of a fixed number of threads,
// started as work comes and ended when idle; further tasks wait in a queue and
// start in the order given as threads become free.

#include <chrono>
#include <functional>
#include <memory>

namespace corvamote {

class TaskRunner {
 public:
  // What may hold a thread for long: the meeting watcher for the program's
  // life, a Google sign-in for up to 180 s while the browser is away (its
  // button waits for the answer), and uploads for as long as their transfers
  // take (one per stop, retry or recovery; the popover offers at most eight
  // cards to retry). That is about a dozen at once: 32 threads hold them all
  // and leave most threads to the short commands, while a flood of calls
  // waits in the queue instead of taking a thread each.
  static constexpr int default_threads = 32;

  explicit TaskRunner(int max_threads = default_threads);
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
