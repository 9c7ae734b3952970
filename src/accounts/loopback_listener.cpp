/*
 * Waits on a non-blocking loopback socket for the one request that carries the expected path and
 * state. A single thread does it all in rounds of poll: wait_for_redirect first reads from the
 * known connections, answers the complete requests according to kind_of, and then accepts new
 * ones. Descriptors are plain numbers, so each way out of the wait closes those still held in its
 * lists. The connection that brought the redirect moves to kept_ and is closed by the destructor
 * or by a later redirect.
 */
#include "accounts/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "accounts/sign_in_tokens.h"
#include "core/text_utf8.h"
#include "core/url.h"

namespace corvamote::accounts {

namespace {

// Bounds both the read buffer and what one connection can pile up; a request that reaches this
// size is judged as it stands.
constexpr size_t kMaxRequest = 4096;
// At most this many connections are served at once; a new one beyond them
// takes the place of the one that has been quiet longest, so that idle
// connections cannot lock the browser's redirect out.
constexpr size_t kMaxConnections = 32;

// The length 9 counts the body "Not Found"; change the two together.
constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nNot Found";

constexpr std::string_view kNotThisSignInPage =
    "<!doctype html><html><body style='font-family:system-ui;text-align:center;padding:64px'>"
    "<h2>This link is not the current sign-in</h2><p>Corvamote is waiting for the sign-in it opened last. "
    "You can close this tab.</p></body></html>";

// Reads errno, so it has to run before any other call that may change it, such as closing the
// connections.
std::string os_error() { return std::strerror(errno); }

// Does not close `fd` when destroyed: whoever drops an entry must close it or hand it on, which
// also lets entries move freely between the lists.
struct Connection {
  int fd;
  std::string request;
  std::chrono::steady_clock::time_point last_heard;
};

// Sends as much as the socket takes and gives up at the first failure other than an interruption,
// so a slow reader cannot hold up the wait. MSG_NOSIGNAL turns a write to a closed connection into
// an error; otherwise SIGPIPE could end the program.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the browser went away; nothing to do about it
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// The blank line after the headers is enough, since only the first line is used. Bare newlines
// count as well as CRLF.
bool request_complete(const std::string& request) {
  return request.size() >= kMaxRequest || request.find("\r\n\r\n") != std::string::npos ||
         request.find("\n\n") != std::string::npos;
}

// A redirect of another attempt (or none) is refused with a page that says so.
const std::string& not_this_sign_in() {
  // Built once with the page's real size; being static, it outlives the string_view that the
  // caller makes of it.
  static const std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Length: " + std::to_string(kNotThisSignInPage.size()) +
                                   "\r\nConnection: close\r\n\r\n" + std::string(kNotThisSignInPage);
  return reply;
}

enum class RequestKind { other_path, other_attempt, redirect };

// The state is checked before anything else of the redirect is believed.
RequestKind kind_of(const std::string& target, std::string_view redirect_path, std::string_view state) {
  // With "/oauth2redirect" as the path, "/favicon.ico" is other_path, "/oauth2redirect?state=old"
  // is other_attempt, and only the current state makes a redirect.
  auto parsed = url::parse("http://127.0.0.1" + target);
  if (!parsed || parsed->path != redirect_path) return RequestKind::other_path;
  auto params = url::last_values(url::form_urldecode(parsed->query.value_or("")));
  auto got = params.find("state");
  if (got == params.end() || !same_text(got->second, state)) return RequestKind::other_attempt;
  return RequestKind::redirect;
}

}  // namespace

// Splits the first line at white space and takes the second piece: "GET /a?b=1 HTTP/1.1" gives
// "/a?b=1", and "GET" alone gives "/". The pieces are views into `text`, so the result is copied
// out.
std::string request_target(std::string_view request) {
  std::string text = text::from_utf8_lossy(request);
  std::string_view line = text;
  if (auto newline = line.find('\n'); newline != std::string_view::npos) {
    line = line.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  return pieces.size() >= 2 ? std::string(pieces[1]) : std::string("/");
}

Result<LoopbackListener> LoopbackListener::bind() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("Failed to start local OAuth listener: " + os_error());
  // Owns the descriptor from here on, so the failure return below closes it, after the error text
  // has been made.
  LoopbackListener listener(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    return fail("Failed to start local OAuth listener: " + os_error());
  }
  return listener;
}

// The source is left with -1 in both fields, so its destructor closes nothing that now belongs
// here.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), kept_(std::exchange(other.kept_, -1)) {}

LoopbackListener::~LoopbackListener() {
  if (kept_ >= 0) close_connection(kept_);
  if (fd_ >= 0) ::close(fd_);
}

// The socket was bound to port 0, so the number the system chose has to be asked for.
Result<uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(os_error());
  return ntohs(address.sin_port);
}

Result<std::string> LoopbackListener::wait_for_redirect(std::string_view redirect_path, std::string_view state,
                                                        std::string_view reply, Deadline deadline) {
  std::vector<Connection> connections;
  auto close_all = [&] {
    for (auto& c : connections) close_connection(c.fd);
    connections.clear();
  };

  for (;;) {
    // Recomputed each round, so a stream of other requests cannot push the deadline back. Parts of
    // a millisecond are cut off, and 0.4 ms left already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      close_all();
      return fail("Google sign-in timed out.");
    }
    // The listener sits at index 0 and connections[i - 1] at index i; `connections` must not
    // change until the reading loop is done.
    std::vector<pollfd> watched{{fd_, POLLIN, 0}};
    for (const auto& c : connections) watched.push_back({c.fd, POLLIN, 0});
    // The added millisecond makes up for the cut-off part: 5.7 ms left waits 6, not 5. The cap
    // keeps the value within int, and waking at it only starts another round.
    int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
    if (ready < 0 && errno != EINTR) {
      auto error = os_error();
      close_all();
      return fail(error);
    }
    if (ready <= 0) continue;

    // Read what the connections sent; serve those whose request is complete.
    std::vector<Connection> still_open;
    for (size_t i = 1; i < watched.size(); ++i) {
      Connection& c = connections[i - 1];
      bool complete = false;
      if (watched[i].revents != 0) {
        char buffer[kMaxRequest];
        // There is always room for at least one byte, because a request that reached kMaxRequest
        // was completed and left the list. So 0 means the peer closed, not a full buffer; with
        // 4000 bytes held, up to 96 more are read.
        ssize_t n = ::recv(c.fd, buffer, kMaxRequest - c.request.size(), 0);
        if (n > 0) {
          c.request.append(buffer, static_cast<size_t>(n));
          c.last_heard = std::chrono::steady_clock::now();
          complete = request_complete(c.request);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          complete = true;  // closed or failed: what arrived is the whole request
        }
      }
      if (!complete) {
        still_open.push_back(std::move(c));
        continue;
      }
      std::string target = request_target(c.request);
      const RequestKind kind = kind_of(target, redirect_path, state);
      if (kind == RequestKind::redirect) {
        write_all(c.fd, reply);
        // The page has no length: the end of the stream tells the browser it
        // is complete. The connection itself stays until the sign-in ends.
        ::shutdown(c.fd, SHUT_WR);
        if (int earlier = std::exchange(kept_, c.fd); earlier >= 0) close_connection(earlier);
        // Index i is the connection after the current one. Those before it were either answered
        // and closed or moved to `still_open`, so the two loops close each remaining one once.
        for (size_t j = i; j < connections.size(); ++j) close_connection(connections[j].fd);
        for (auto& other : still_open) close_connection(other.fd);
        return target;
      }
      write_all(c.fd, kind == RequestKind::other_attempt ? std::string_view(not_this_sign_in()) : kNotFound);
      close_connection(c.fd);
    }
    connections = std::move(still_open);

    if (watched[0].revents & POLLIN) {
      // Takes all waiting connections until accept would block. An interruption or an aborted
      // connection also ends the round, and poll reports whatever is still waiting.
      for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
          auto error = os_error();
          close_all();
          return fail(error);
        }
        if (connections.size() >= kMaxConnections) {
          auto quietest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
            return a.last_heard < b.last_heard;
          });
          close_connection(quietest->fd);
          connections.erase(quietest);
        }
        // The accept time counts as last heard, so a silent newcomer is not at once the quietest.
        connections.push_back({fd, {}, std::chrono::steady_clock::now()});
      }
    }
  }
}

}  // namespace corvamote::accounts
