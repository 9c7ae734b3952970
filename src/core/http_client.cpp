#include "core/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text_utf8.h"

namespace corvamote::http {

namespace {

constexpr long kConnectTimeoutMs = 15'000;
// A transfer that moves less than one byte per second for this long has stalled.
constexpr long kStallSeconds = 60;
constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kReplyTooLarge = "The server's reply was larger than 1 MiB.";

Status global_init() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return Status::success();
}

// curl's short text for the code, then its detailed message when that adds anything.
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string extra = detail;
  while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
  if (!extra.empty() && extra != text) text += ": " + extra;
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Header names are tokens; values may not break the line. The texts never
// repeat a value, which may be a secret.
Status check_header(const Header& header) {
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  bool name_ok = !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kTokenPunctuation.find(c) != std::string_view::npos;
  });
  if (!name_ok) return fail("invalid HTTP header name");
  if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return fail("invalid value for HTTP header " + header.name);
  }
  return Status::success();
}

struct Transfer {
  Response response;
  long head_status = 0;
  bool head_complete = false;
  // Set when the body would grow beyond max_reply_bytes: the transfer ends
  // there. (curl itself refuses a head beyond 300 KiB.)
  bool too_large = false;

  const StreamBody* stream = nullptr;
  uint64_t sent = 0;
  std::optional<std::string> send_error;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);

  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx reply is followed by the real one.
    t.response.headers.clear();
    t.head_complete = false;
    t.head_status = 0;
    if (auto blank = line.find(' '); blank != std::string_view::npos) {
      auto code = line.substr(blank + 1);
      std::from_chars(code.data(), code.data() + code.size(), t.head_status);
    }
    return bytes;
  }
  if (trim_blanks(line).empty()) {
    if (t.head_status >= 200) t.head_complete = true;
    return bytes;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.response.headers.empty()) {
    auto& last = t.response.headers.back().value;
    last += ' ';
    last += trim_blanks(line);
    return bytes;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  t.response.headers.push_back(
      Header{std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (bytes > max_reply_bytes - t.response.body.size()) {
    t.too_large = true;
    return 0;  // a count other than the one given ends the transfer
  }
  t.response.body.append(data, bytes);
  return bytes;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const uint64_t left = t.stream->length - t.sent;
  if (left == 0) return 0;
  const size_t capacity = static_cast<size_t>(std::min<uint64_t>(left, size * count));
  auto got = t.stream->read_at(t.sent, buffer, capacity);
  if (!got) {
    t.send_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  if (*got == 0 || *got > capacity) {
    t.send_error =
        "the request body ended after " + std::to_string(t.sent) + " of " + std::to_string(t.stream->length) + " bytes";
    return CURL_READFUNC_ABORT;
  }
  t.sent += *got;
  return *got;
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
  bool add_header(const std::string& line) {
    auto* next = curl_slist_append(headers, line.c_str());
    if (!next) return false;
    headers = next;
    return true;
  }
};

}  // namespace

Result<StreamBody> file_body(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Failed to open " + path.string() + ": " + std::strerror(errno));
  auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail("Failed to read " + path.string() + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("Failed to read " + path.string() + ": not a regular file");

  auto name = path.string();
  return StreamBody{
      .length = static_cast<uint64_t>(info.st_size),
      .read_at = [file, name](uint64_t offset, char* buffer, size_t capacity) -> Result<size_t> {
        for (;;) {
          ssize_t n = ::pread(*file, buffer, capacity, static_cast<off_t>(offset));
          if (n >= 0) return static_cast<size_t>(n);
          if (errno != EINTR) return fail("Failed to read " + name + ": " + std::strerror(errno));
        }
      },
  };
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equals_ignoring_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Result<HttpClient> HttpClient::create(ClientOptions options) {
  if (auto init = global_init(); !init) return fail(init.error());
  return HttpClient(options);
}

Result<Response> HttpClient::send(const Request& request) const {
  bool caller_sets_content_type = false;
  for (const auto& header : request.headers) {
    if (auto ok = check_header(header); !ok) return fail(ok.error());
    caller_sets_content_type |= equals_ignoring_case(header.name, "Content-Type");
  }

  CurlHandle handle;
  if (!handle.curl) return fail("failed to start an HTTP transfer");
  CURL* curl = handle.curl;
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};

  for (const auto& header : request.headers) {
    // curl drops a header written "Name:"; "Name;" sends it with an empty value.
    bool ok = handle.add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    if (!ok) return fail("out of memory");
  }
  // curl would otherwise invent a form Content-Type for a body, and make a
  // large upload wait for a "100 Continue" that some servers never send.
  if (!caller_sets_content_type && !handle.add_header("Content-Type:")) return fail("out of memory");
  if (!handle.add_header("Expect:")) return fail("out of memory");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (auto timeout = request.timeout ? request.timeout : options_.timeout) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeout->count())));
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

  const bool is_get = request.method == "GET";
  if (const auto* text = std::get_if<std::string>(&request.body)) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text->data());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (const auto* stream = std::get_if<StreamBody>(&request.body)) {
    transfer.stream = stream;
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(stream->length));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
    if (request.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (!is_get) {
    // An empty body, so that the request still says Content-Length: 0.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  if (transfer.too_large) return fail(kReplyTooLarge);
  if (code != CURLE_OK) {
    std::string text = code == CURLE_ABORTED_BY_CALLBACK && transfer.send_error
                           ? "error sending request body: " + *transfer.send_error
                           : describe(code, error_buffer);
    if (!transfer.head_complete) return fail(std::move(text));
    transfer.response.status = transfer.head_status;
    transfer.response.body_error = "error reading response body: " + text;
    return std::move(transfer.response);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  return std::move(transfer.response);
}

Result<nlohmann::json> decode_json(const Response& response) {
  if (response.body_error) return fail(*response.body_error);
  try {
    return nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view message = e.what();
    if (message.starts_with("[json.exception.")) {
      auto end = message.find("] ");
      if (end != std::string_view::npos) message.remove_prefix(end + 2);
    }
    // The library quotes what it last read, which may be any bytes of the reply.
    return fail("error decoding response body: " + text::excerpt_for_message(message));
  }
}

}  // namespace corvamote::http
