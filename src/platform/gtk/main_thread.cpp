#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvamote::platform::gtk {

namespace {

struct Completion {
  bool finished = false;
  bool ran = false;
};

struct Job {
  std::function<void()> work;
  std::shared_ptr<Completion> completion;  // null for a posted job
};

}  // namespace

struct MainThread::State {
  std::thread::id thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<Job> queue;
  bool stopped = false;
};

namespace {

void finish(MainThread::State& state, const std::shared_ptr<Completion>& completion, bool ran) {
  if (!completion) return;
  {
    std::lock_guard lock(state.mutex);
    completion->finished = true;
    completion->ran = ran;
  }
  state.finished.notify_all();
}

gboolean drain(gpointer data) {
  auto& state = **static_cast<std::shared_ptr<MainThread::State>*>(data);
  for (;;) {
    Job job;
    {
      std::lock_guard lock(state.mutex);
      if (state.stopped || state.queue.empty()) break;
      job = std::move(state.queue.front());
      state.queue.pop_front();
    }
    job.work();
    finish(state, job.completion, true);
  }
  return G_SOURCE_REMOVE;
}

void enqueue(const std::shared_ptr<MainThread::State>& state, Job job) {
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped) {
      if (job.completion) job.completion->finished = true;
      return;
    }
    state->queue.push_back(std::move(job));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<MainThread::State>(state),
                  [](gpointer data) { delete static_cast<std::shared_ptr<MainThread::State>*>(data); });
}

}  // namespace

MainThread::MainThread() : state_(std::make_shared<State>()) {}

bool MainThread::is_current() const { return std::this_thread::get_id() == state_->thread; }

bool MainThread::run_and_wait(std::function<void()> job) {
  if (is_current()) {
    job();
    return true;
  }
  auto completion = std::make_shared<Completion>();
  enqueue(state_, Job{std::move(job), completion});
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [&] { return completion->finished; });
  return completion->ran;
}

void MainThread::post(std::function<void()> job) { enqueue(state_, Job{std::move(job), nullptr}); }

void MainThread::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    dropped.swap(state_->queue);
    for (auto& job : dropped) {
      if (job.completion) job.completion->finished = true;
    }
  }
  state_->finished.notify_all();
}

}  // namespace corvamote::platform::gtk
