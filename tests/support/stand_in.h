#pragma once
// Starts one of the Node stand-in services of tests/stand-ins as a child
// process, reads the port it printed, talks to its control routes, and stops
// it by process id when the object goes away.

#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvamote::testing {

// One request as the stand-in received it.
struct StandInRequest {
  std::string method;
  std::string target;
  // In the order sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header, its name compared without regard to case;
  // empty when absent.
  std::string header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

class StandIn {
 public:
  // `script` is relative to tests/stand-ins (for example "cognito/server.mjs").
  // Throws when the service does not come up within 15 seconds.
  StandIn(const std::string& script, const std::vector<std::string>& args);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "") const;

  // Calls a control route ("/__control/...") and gives its JSON answer;
  // throws on a transport failure or a status other than 200.
  nlohmann::json control(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) const;

  // The requests received so far (control calls not included).
  std::vector<StandInRequest> requests() const;
  void clear_requests() const;
  // Adds a scripted reply: {"match": {"method", "path", "target"}, "status",
  // "headers", "body" (raw text), "bodyBase64" (raw bytes) or "json",
  // "junk" (bytes of filler after the body, or "endless"),
  // "times", "hold", "delayMs",
  // "hangUp", "passThrough"}.
  void script(const nlohmann::json& entry) const;
  // How many requests are held now, and letting them go.
  int held() const;
  void release() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A random hexadecimal text for the secrets the stand-ins share.
std::string random_secret();

}  // namespace corvamote::testing
