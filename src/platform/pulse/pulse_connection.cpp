/*
 * Runs a PulseAudio context on a main loop that moves only when the owning thread calls iterate,
 * so the server's replies are handled on that thread. Waits come down to run_until, which
 * alternates between testing a condition and making one pass; connect waits for the context's
 * state, await for an operation's. Failures come back as PA_ERR_* codes, taken from the context
 * when a library call only signals that it failed. A connection must be valid before connect is
 * called.
 */
#include "platform/pulse/pulse_connection.h"

#include <pulse/error.h>

#include <algorithm>

namespace corvamote::platform::pulse {

std::string error_text(int pa_error) {
  const char* text = pa_strerror(pa_error);
  return text ? text : "Unknown error code";
}

platform::StartFailure start_failure(platform::StartStep step, int pa_error) {
  return platform::StartFailure{step, error_text(pa_error)};
}

Connection::Connection(const std::string& client_name) {
  loop_ = pa_mainloop_new();
  if (!loop_) return;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), client_name.c_str());
}

Connection::~Connection() {
  // The context goes before the loop because it works through the loop's API. Either pointer may
  // be null after a failed construction.
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

int Connection::connect(const std::optional<std::string>& server, Deadline deadline) {
  // No autospawn: starting a sound server is the desktop session's business,
  // and a spawn could not finish within the start-up bound anyway.
  if (pa_context_connect(context_, server ? server->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return last_error();
  return run_until([this] { return ready(); }, deadline);
}

bool Connection::ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

int Connection::last_error() const {
  int code = pa_context_errno(context_);
  if (code != PA_OK) return code;
  // Callers read PA_OK as success, so a failure for which the library recorded no code still has
  // to give a nonzero one.
  return ready() ? PA_ERR_UNKNOWN : PA_ERR_CONNECTIONTERMINATED;
}

int Connection::run_until(const std::function<bool()>& done, Deadline deadline) {
  for (;;) {
    // Tested before the deadline, so a condition that already holds succeeds even when the time is
    // up.
    if (done()) return PA_OK;
    auto state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return last_error();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return PA_ERR_TIMEOUT;
    iterate(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
  }
}

int Connection::await(pa_operation* operation, Deadline deadline) {
  if (!operation) return last_error();
  int code = run_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
  if (code == PA_OK && pa_operation_get_state(operation) == PA_OPERATION_CANCELLED) code = last_error();
  // After a timeout or a lost connection the operation may still be pending. Callers pass pointers
  // to their own locals as callback data, so a later callback would write to a dead stack frame.
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return code;
}

void Connection::iterate(std::chrono::microseconds timeout) {
  // A negative timeout would make the loop block without limit, hence the lower bound of 0. The
  // upper one keeps the value within int: a wait of 1,500,000 becomes a pass of at most 1,000,000,
  // and run_until makes further passes for the rest.
  auto micros = static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 1'000'000));
  if (pa_mainloop_prepare(loop_, micros) < 0) return;
  if (pa_mainloop_poll(loop_) < 0) return;
  pa_mainloop_dispatch(loop_);
}

}  // namespace corvamote::platform::pulse
