#pragma once
// Carries work over to the thread that runs the GLib main loop, where every
// GTK and WebKit call has to happen. Queries wait for their answer; a call
// made on the main thread itself runs at once, so it never waits for itself.

#include <functional>
#include <memory>

namespace corvamote::platform::gtk {

class MainThread {
 public:
  // Binds to the calling thread, which is to run the main loop.
  MainThread();

  bool is_current() const;
  // Runs the job on the main thread and waits for it to finish. False when
  // the main loop has stopped and the job did not run.
  bool run_and_wait(std::function<void()> job);
  // Queues the job for the main thread without waiting.
  void post(std::function<void()> job);
  // On the main thread, when the loop is over: queued and later jobs are
  // dropped and every waiter is released.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvamote::platform::gtk
