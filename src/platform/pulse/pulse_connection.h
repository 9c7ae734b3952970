#pragma once
// A private main loop and server connection, driven by the thread that owns
// it: every wait is a pass of the loop with a time bound, so nothing here can
// block longer than the caller allows.

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/capture_backend.h"

namespace corvamote::platform::pulse {

using Deadline = std::chrono::steady_clock::time_point;

// PulseAudio's own text for an error code.
std::string error_text(int pa_error);

// The failure of a start-up step, with PulseAudio's text for the code.
platform::StartFailure start_failure(platform::StartStep step, int pa_error);

class Connection {
 public:
  // Creates the loop and the context; valid() tells whether both exist.
  explicit Connection(const std::string& client_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool valid() const { return loop_ && context_; }

  // Connects to `server` (the usual lookup when none) and waits until the
  // connection is ready. Gives 0 or the PA_ERR_* code of the failure
  // (PA_ERR_TIMEOUT when the deadline passed first).
  int connect(const std::optional<std::string>& server, Deadline deadline);

  // Runs the loop until `done` holds. Gives 0, PA_ERR_TIMEOUT, or the
  // connection's error when it failed meanwhile.
  int run_until(const std::function<bool()>& done, Deadline deadline);

  // Waits for an operation to finish and releases it; an operation still
  // running at the deadline is cancelled, so its callback never comes.
  int await(pa_operation* operation, Deadline deadline);

  // One pass of the loop that waits at most `timeout` for something to do.
  void iterate(std::chrono::microseconds timeout);

  bool ready() const;
  // The code of the last failure the server or the library reported.
  int last_error() const;

  pa_context* context() const { return context_; }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace corvamote::platform::pulse
