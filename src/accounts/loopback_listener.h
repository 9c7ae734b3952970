#pragma once
// The listener on 127.0.0.1 that receives the browser's redirect at the end
// of a Google sign-in. It serves every connection side by side until the
// redirect of this attempt arrives: requests for other paths (the site icon,
// a browser's pre-connection) get 404, a redirect that does not carry this
// attempt's state (a stale tab, another local program) gets 400, listening
// goes on after both, and no connection can hold up the others or outlast
// the deadline. Of 32 connections at once, the one quiet longest makes way
// for a new one.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::accounts {

class LoopbackListener {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Binds 127.0.0.1 on a port the system picks. Fails with
  // "Failed to start local OAuth listener: {e}".
  static Result<LoopbackListener> bind();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  ~LoopbackListener();

  Result<uint16_t> port() const;

  // Waits for a request whose path is `redirect_path` and whose query's
  // last "state" is `state`, answers it with `reply` and gives its request
  // target. Fails with "Google sign-in timed out." at the deadline.
  Result<std::string> wait_for_redirect(std::string_view redirect_path, std::string_view state, std::string_view reply,
                                        Deadline deadline);

 private:
  explicit LoopbackListener(int fd) : fd_(fd) {}

  int fd_ = -1;
  // The connection that brought the redirect, open until the sign-in ends.
  int kept_ = -1;
};

// The request target of an HTTP request's first line; "/" when there is none.
std::string request_target(std::string_view request);

}  // namespace corvamote::accounts