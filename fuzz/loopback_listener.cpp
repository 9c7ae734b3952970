// The sign-in listener's reading of requests, over real sockets: the input
// comes on its own connection, each section after a line "--" on one more,
// and the browser's real redirect last. Whatever came before, the listener
// hands over the target of a redirect request, answers that request and no
// other with the sign-in's page, and answers a request for another path only
// with 404.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

constexpr std::string_view kRedirect = "GET /oauth2redirect?state=s&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kPage = "HTTP/1.1 200 OK\r\n\r\nSigned in.";
constexpr size_t kMostConnections = 8;
// The listener reads no more of a request than this.
constexpr size_t kMostBytes = 8192;

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  fuzz::require(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                "cannot connect to the listener");
  return fd;
}

// Sends the bytes and ends the sending side, as a browser that gave up would.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
}

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

bool is_redirect(std::string_view request) {
  auto parsed = url::parse("http://127.0.0.1" + accounts::request_target(request.substr(0, 4096)));
  return parsed && parsed->path == accounts::google_redirect_path;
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
        listener->wait_for_redirect(accounts::google_redirect_path, kPage, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    fuzz::require(waited.ok(), "the listener missed the redirect", waited ? "" : waited.error());
    target = *waited;
  }  // Closing the listener ends the connections it never took.

  bool handed_over = false;
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string answer = read_to_end(clients[i]);
    ::close(clients[i]);
    const bool redirect = is_redirect(requests[i]);
    if (answer == kPage) {
      fuzz::require(redirect, "a request for another path got the sign-in's page", requests[i]);
      fuzz::require(accounts::request_target(requests[i].substr(0, 4096)) == *target,
                    "the listener handed over another request's target", *target);
      handed_over = true;
    } else if (!answer.empty()) {
      fuzz::require(!redirect, "the redirect request was turned away", requests[i]);
      fuzz::require(answer.starts_with("HTTP/1.1 404 Not Found\r\n"), "an unexpected answer", answer);
    }
  }
  fuzz::require(handed_over, "no request got the sign-in's page");
  return 0;
}
