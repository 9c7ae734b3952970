#include "webdriver_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace corvamote::testing {

namespace {

// A port that was free a moment ago: the driver takes it next.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace

Result<std::unique_ptr<WebDriver>> WebDriver::start(const std::string& target) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = free_loopback_port();
    if (port == 0) return fail("no free loopback port");
    std::string port_option = "--port=" + std::to_string(port);
    std::string host_option = "--host=127.0.0.1";
    std::string target_option = "--target=" + target;
    char* argv[] = {const_cast<char*>("WebKitWebDriver"), port_option.data(), host_option.data(),
                    target.empty() ? nullptr : target_option.data(), nullptr};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return fail("WebKitWebDriver could not be started");
    if (pid == 0) {
      // The driver ends with the test, also when the test is killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      execvp(argv[0], argv);
      _exit(127);
    }
    std::unique_ptr<WebDriver> driver(new WebDriver(pid, port));
    // It answers within a second alone; a busy machine can take far longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = driver->request("GET", "/status", nullptr); status) return driver;
      int wait_status = 0;
      if (waitpid(pid, &wait_status, WNOHANG) == pid) {
        driver->pid_ = 0;  // the port was taken after all: try another
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return fail("WebKitWebDriver did not answer");
}

WebDriver::~WebDriver() {
  if (has_session()) (void)delete_session();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

Result<nlohmann::json> WebDriver::request(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(30);
  client.set_read_timeout(120);
  httplib::Result response = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body.dump(), "application/json");
  if (!response) return fail("WebDriver request " + method + " " + path + " failed: " + httplib::to_string(response.error()));
  auto reply = nlohmann::json::parse(response->body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("value"))
    return fail("WebDriver answered " + std::to_string(response->status) + ": " + response->body);
  if (response->status != 200) {
    const auto& value = reply["value"];
    return fail(value.value("error", std::string("error")) + ": " + value.value("message", std::string()));
  }
  return reply["value"];
}

Status WebDriver::new_session(const std::string& binary, const std::vector<std::string>& arguments) {
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", arguments}}}}}}}};
  auto reply = request("POST", "/session", capabilities);
  if (!reply) return Error{reply.error()};
  session_ = reply->value("sessionId", std::string());
  if (session_.empty()) return fail("the driver gave no session id");
  return {};
}

Status WebDriver::new_session_on_target() {
  auto reply = request("POST", "/session", {{"capabilities", nlohmann::json::object()}});
  if (!reply) return Error{reply.error()};
  session_ = reply->value("sessionId", std::string());
  if (session_.empty()) return fail("the driver gave no session id");
  return {};
}

Status WebDriver::delete_session() {
  auto reply = request("DELETE", "/session/" + session_, nullptr);
  session_.clear();
  if (!reply) return Error{reply.error()};
  return {};
}

Result<nlohmann::json> WebDriver::command(const std::string& method, const std::string& path,
                                          const nlohmann::json& body) {
  if (!has_session()) return fail("no WebDriver session");
  return request(method, "/session/" + session_ + path, body);
}

Result<nlohmann::json> WebDriver::execute(const std::string& script, nlohmann::json arguments) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", std::move(arguments)}});
}

Result<nlohmann::json> WebDriver::execute_async(const std::string& script, nlohmann::json arguments) {
  return command("POST", "/execute/async", {{"script", script}, {"args", std::move(arguments)}});
}

Result<std::vector<std::string>> WebDriver::window_handles() {
  auto reply = command("GET", "/window/handles", nullptr);
  if (!reply) return Error{reply.error()};
  return reply->get<std::vector<std::string>>();
}

Status WebDriver::switch_to_window(const std::string& handle) {
  auto reply = command("POST", "/window", {{"handle", handle}});
  if (!reply) return Error{reply.error()};
  return {};
}

Result<std::string> WebDriver::current_url() {
  auto reply = command("GET", "/url", nullptr);
  if (!reply) return Error{reply.error()};
  return reply->get<std::string>();
}

Result<nlohmann::json> WebDriver::window_rect() { return command("GET", "/window/rect", nullptr); }

}  // namespace corvamote::testing
