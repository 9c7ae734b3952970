#pragma once
// The one HTTP client that every service call goes through.
//
// Redirects are never followed (a 3xx comes back as the reply); only http and
// https are spoken; every call gives up when it cannot connect within 15 s or
// when no byte moves for 60 s, and optionally after an overall time-out. A
// reply body larger than max_reply_bytes fails the call once that much has
// arrived.
// Nothing of a request (tokens, passwords, bodies) is ever printed or logged.
// One client may be used from several threads at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace corvamote::http {

// The most of a reply body a call reads: what the program asks for is a
// small JSON text or nothing.
inline constexpr size_t max_reply_bytes = 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

// A body of known length that is read piece by piece while it is sent.
struct StreamBody {
  uint64_t length = 0;
  // Fills up to `capacity` bytes from `offset` on and gives how many it wrote
  // (0 at the end), or an error text. Reads by position, so the same body can
  // be sent again and from several threads.
  std::function<Result<size_t>(uint64_t offset, char* buffer, size_t capacity)> read_at;
};

// A file's bytes as a body: its length is taken when it is opened, and the
// file is read as it is sent, never held in memory whole.
Result<StreamBody> file_body(const std::filesystem::path& path);

// Nothing, a text (JSON and the like), or a stream.
using Body = std::variant<std::monostate, std::string, StreamBody>;

struct Request {
  Request() = default;
  Request(std::string method, std::string url, std::vector<Header> headers = {}, Body body = {},
          std::optional<std::chrono::milliseconds> timeout = std::nullopt)
      : method(std::move(method)),
        url(std::move(url)),
        headers(std::move(headers)),
        body(std::move(body)),
        timeout(timeout) {}

  std::string method = "GET";
  std::string url;
  // Sent in this order. Without a body no Content-Type is sent; with one, the
  // caller names it.
  std::vector<Header> headers;
  Body body;
  // From the start of the connection until the reply body has been read;
  // none keeps the client's own.
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  long status = 0;
  // In the order received; a name may repeat.
  std::vector<Header> headers;
  std::string body;
  // Set when the reply's head arrived but its body broke off (time-out,
  // closed connection): the client's description of that failure. `body`
  // then holds what arrived.
  std::optional<std::string> body_error;

  // The first value of a header, its name compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  // Overall time-out of every request that sets none of its own.
  std::optional<std::chrono::milliseconds> timeout;
};

class HttpClient {
 public:
  // Fails with the client's error text when the HTTP library cannot start.
  static Result<HttpClient> create(ClientOptions options = {});

  // A reply of any status, or the client's error text when no reply head
  // arrived (no connection, TLS failure, time-out, refused URL) or when the
  // reply body grew beyond max_reply_bytes.
  Result<Response> send(const Request& request) const;

 private:
  explicit HttpClient(ClientOptions options) : options_(options) {}
  ClientOptions options_;
};

// The reply body as JSON; a body that broke off or is not JSON gives the
// client's decoding error ("error decoding response body: …").
Result<nlohmann::json> decode_json(const Response& response);

}  // namespace corvamote::http
