// The sign-in listener's reading of requests, over real sockets: the input
// comes on its own connection, each section after a line "--" on one more,
// and the browser's real redirect last. Whatever came before, the listener
// hands over the target of a redirect request with the attempt's state,
// answers that request and no other with the sign-in's page, answers a
// request for the redirect path without that state only with 400, and one
// for another path only with 404.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "accounts/google_sign_in.h"
#include "accounts/loopback_listener.h"
#include "core/url.h"
#include "support/checks.h"
#include "support/scripted_services.h"

using namespace corvamote;

namespace {

constexpr std::string_view kState = "s";
constexpr std::string_view kRedirect = "GET /oauth2redirect?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kPage = "HTTP/1.1 200 OK\r\n\r\nSigned in.";
constexpr size_t kMostConnections = 8;
// The listener reads no more of a request than this.
constexpr size_t kMostBytes = 8192;

// A connect that a signal interrupts (libFuzzer's timer) goes on by itself:
// wait until it has finished and take its outcome.
bool finish_interrupted_connect(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  while (::poll(&writable, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && fd >= 0 && errno == EINTR) connected = finish_interrupted_connect(fd);
  fuzz::require(connected, "cannot connect to the listener", std::strerror(errno));
  return fd;
}

// Sends the bytes and ends the sending side, as a browser that gave up would.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

struct Seen {
  bool redirect_path = false;
  bool this_attempt = false;
};

Seen what_is(std::string_view request) {
  auto parsed = url::parse("http://127.0.0.1" + accounts::request_target(request.substr(0, 4096)));
  if (!parsed || parsed->path != accounts::google_redirect_path) return {};
  auto params = url::last_values(url::form_urldecode(parsed->query.value_or("")));
  auto state = params.find("state");
  return {true, state != params.end() && state->second == kState};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto requests = fuzz::sections_of(std::string_view(reinterpret_cast<const char*>(data), size));
  if (requests.size() >= kMostConnections) requests.resize(kMostConnections - 1);
  for (auto& request : requests) request = request.substr(0, kMostBytes);
  requests.push_back(kRedirect);

  std::vector<int> clients;
  std::optional<std::string> target;
  {
    auto listener = accounts::LoopbackListener::bind();
    fuzz::require(listener.ok(), "the listener did not start");
    const uint16_t port = listener->port().value();
    for (auto request : requests) {
      clients.push_back(connect_to(port));
      send_all(clients.back(), request);
    }
    auto waited =
        // A net against a listener that never answers; on a busy machine a
        // handful of loopback requests can take seconds.
        listener->wait_for_redirect(accounts::google_redirect_path, kState, kPage,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(15));
    fuzz::require(waited.ok(), "the listener missed the redirect", waited ? "" : waited.error());
    target = *waited;
  }  // Closing the listener ends the connections it never took.

  bool handed_over = false;
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string answer = read_to_end(clients[i]);
    ::close(clients[i]);
    const Seen seen = what_is(requests[i]);
    if (answer == kPage) {
      fuzz::require(seen.this_attempt, "a request that is not this attempt's redirect got the sign-in's page",
                    requests[i]);
      fuzz::require(accounts::request_target(requests[i].substr(0, 4096)) == *target,
                    "the listener handed over another request's target", *target);
      handed_over = true;
    } else if (!answer.empty()) {
      fuzz::require(!seen.this_attempt, "the redirect request was turned away", requests[i]);
      const char* expected = seen.redirect_path ? "HTTP/1.1 400 Bad Request\r\n" : "HTTP/1.1 404 Not Found\r\n";
      fuzz::require(answer.starts_with(expected), "an unexpected answer", answer);
    }
  }
  fuzz::require(handed_over, "no request got the sign-in's page");
  return 0;
}
