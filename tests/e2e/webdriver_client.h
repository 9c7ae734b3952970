#pragma once
// A small WebDriver client for the end-to-end tests: starts WebKitWebDriver on
// a free loopback port, opens a session on the application built for
// automation, and speaks the W3C protocol over plain HTTP.

#include <sys/types.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvamote::testing {

class WebDriver {
 public:
  // Starts WebKitWebDriver and waits until it answers. With a target (the
  // address of a running program's inspector server, WEBKIT_INSPECTOR_SERVER)
  // it drives that program instead of launching one.
  static Result<std::unique_ptr<WebDriver>> start(const std::string& target = "");
  // Ends the session (if any) and stops the driver by its process id.
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Launches `binary` with `arguments` and drives its main web view.
  Status new_session(const std::string& binary, const std::vector<std::string>& arguments);
  // A session on the target program.
  Status new_session_on_target();
  Status delete_session();
  bool has_session() const { return !session_.empty(); }

  // Runs a script in the current page (the body of a function; `arguments`
  // are its arguments) and gives its return value.
  Result<nlohmann::json> execute(const std::string& script, nlohmann::json arguments = nlohmann::json::array());
  // The same for a script that ends by calling the last argument with its result.
  Result<nlohmann::json> execute_async(const std::string& script, nlohmann::json arguments = nlohmann::json::array());

  Result<std::vector<std::string>> window_handles();
  Status switch_to_window(const std::string& handle);
  Result<std::string> current_url();
  // x, y, width, height of the current window.
  Result<nlohmann::json> window_rect();

  // Any command of the session: method, path below /session/{id}, body.
  Result<nlohmann::json> command(const std::string& method, const std::string& path, const nlohmann::json& body);

 private:
  WebDriver(pid_t pid, int port) : pid_(pid), port_(port) {}
  Result<nlohmann::json> request(const std::string& method, const std::string& path, const nlohmann::json& body);

  pid_t pid_;
  int port_;
  std::string session_;
};

}  // namespace corvamote::testing
