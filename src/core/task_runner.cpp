#include "core/task_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvamote {

namespace {
// An idle worker leaves after this long, so bursts of tasks do not leave
// threads behind for ever.
constexpr auto idle_worker_lifetime = std::chrono::seconds(30);
}  // namespace

struct TaskRunner::Shared {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable became_idle;
  std::deque<std::function<void()>> queue;
  int max_workers = 1;
  int workers = 0;
  int idle_workers = 0;
  int busy = 0;  // queued plus running
  bool closing = false;
};

namespace {

void worker_loop(std::shared_ptr<TaskRunner::Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle_workers;
    bool got = shared->work_ready.wait_for(lock, idle_worker_lifetime,
                                           [&] { return !shared->queue.empty() || shared->closing; });
    --shared->idle_workers;
    if (!got || shared->queue.empty()) {
      --shared->workers;
      return;
    }
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task's own failure must not take the runtime down with it.
    }
    task = nullptr;
    lock.lock();
    if (--shared->busy == 0) shared->became_idle.notify_all();
  }
}

}  // namespace

TaskRunner::TaskRunner(int max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->max_workers = std::max(1, max_threads);
}

TaskRunner::~TaskRunner() {
  std::lock_guard lock(shared_->mutex);
  shared_->closing = true;
  shared_->work_ready.notify_all();
}

void TaskRunner::spawn(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  ++shared_->busy;
  if (shared_->idle_workers > static_cast<int>(shared_->queue.size()) - 1) {
    shared_->work_ready.notify_one();
  } else if (shared_->workers < shared_->max_workers) {
    std::thread(worker_loop, shared_).detach();
    ++shared_->workers;
  }
  // Else every thread is busy: the first to finish takes the task.
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(shared_->mutex);
  shared_->became_idle.wait(lock, [&] { return shared_->busy == 0; });
}

bool TaskRunner::wait_idle_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->became_idle.wait_for(lock, timeout, [&] { return shared_->busy == 0; });
}

}  // namespace corvamote
