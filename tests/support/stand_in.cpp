#include "support/stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include "core/http_client.h"

namespace corvamote::testing {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads the first line the child prints, within the time-out.
std::string read_first_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("stand-in did not print its port in time");
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("stand-in exited before printing its port");
    line.append(buffer, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

const http::HttpClient& control_client() {
  static const http::HttpClient client = http::HttpClient::create({.timeout = std::chrono::seconds(30)}).value();
  return client;
}

}  // namespace

std::string StandInRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (lower(n) == lower(name)) return v;
  }
  return {};
}

std::vector<std::string> StandInRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : headers) names.push_back(n);
  return names;
}

StandIn::StandIn(const std::string& script, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string path = std::string(CORVAMOTE_STAND_INS_DIR) + "/" + script;
  std::vector<std::string> argv_text{CORVAMOTE_NODE_EXECUTABLE, path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The service goes when the test process goes, whatever happens to it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  try {
    // Node.js takes well under a second to start alone, and much longer on a
    // machine that other work keeps busy.
    port_ = static_cast<uint16_t>(std::stoi(read_first_line(out[0], std::chrono::seconds(90))));
  } catch (...) {
    ::close(out[0]);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
  ::close(out[0]);
}

StandIn::~StandIn() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string StandIn::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

nlohmann::json StandIn::control(const std::string& method, const std::string& path, const nlohmann::json& body) const {
  http::Request request(method, url(path));
  if (!body.is_null()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump();
  }
  auto reply = control_client().send(request);
  if (!reply) throw std::runtime_error("stand-in control call failed: " + reply.error());
  if (reply->status != 200) throw std::runtime_error("stand-in control call answered " + std::to_string(reply->status));
  return nlohmann::json::parse(reply->body);
}

std::vector<StandInRequest> StandIn::requests() const {
  std::vector<StandInRequest> out;
  for (const auto& item : control("GET", "/__control/requests")) {
    StandInRequest r;
    r.method = item.at("method");
    r.target = item.at("target");
    for (const auto& pair : item.at("headers")) r.headers.emplace_back(pair.at(0), pair.at(1));
    r.body = item.at("body");
    out.push_back(std::move(r));
  }
  return out;
}

void StandIn::clear_requests() const { control("DELETE", "/__control/requests"); }

void StandIn::script(const nlohmann::json& entry) const { control("POST", "/__control/script", entry); }

int StandIn::held() const { return control("GET", "/__control/held").get<int>(); }

void StandIn::release() const { control("POST", "/__control/release"); }

std::string random_secret() {
  std::random_device device;
  std::string out;
  for (int i = 0; i < 32; ++i) out += "0123456789abcdef"[device() % 16];
  return out;
}

}  // namespace corvamote::testing
