#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests:
// it records every request as it arrived on the wire, header order included,
// and answers with whatever raw text the test gives, or not at all.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/http_client.h"

namespace corvamote::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<http::Header> headers;  // in the order sent
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  // Raw bytes written back, status line included.
  std::string text;
  // Keep the connection open without another byte until the server stops.
  bool then_hang = false;
  // Written again and again after `text`, until the client goes away or the
  // server stops: a reply without end.
  std::string then_repeat{};
};

using Responder = std::function<Reply(const ReceivedRequest&)>;

// A complete response with Content-Length and Connection: close.
std::string http_response(int status, std::string_view reason, const std::vector<http::Header>& headers,
                          std::string_view body);
// A reply that accepts the request and never answers.
Reply silence();

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(Responder responder);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path) const;
  std::vector<ReceivedRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  // Waits until fd is readable; false when the server is stopping.
  bool wait_readable(int fd) const;
  // Writes all of data unless the client goes away or the server stops first.
  bool write_until_stopped(int fd, std::string_view data) const;

  Responder responder_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace corvamote::testing
