#include "support/scripted_services.h"

#include <stdlib.h>

#include <mutex>

namespace corvamote::fuzz {

namespace {

constexpr std::string_view kSeparator = "\n--\n";

ScriptedReply reply_of(std::string_view section) {
  ScriptedReply reply;
  auto line_end = section.find('\n');
  std::string_view head = section.substr(0, line_end);
  reply.body = line_end == std::string_view::npos ? "" : std::string(section.substr(line_end + 1));

  int status = 0;
  size_t at = 0;
  while (at < head.size() && at < 3 && head[at] >= '0' && head[at] <= '9') status = status * 10 + (head[at++] - '0');
  // Informational replies would make the client wait for another one.
  reply.status = status >= 200 && status <= 599 ? status : 200;
  if (at < head.size() && head[at] == ' ') reply.error_type = std::string(head.substr(at + 1));
  return reply;
}

}  // namespace

std::vector<std::string_view> sections_of(std::string_view input) {
  std::vector<std::string_view> sections;
  for (;;) {
    auto end = input.find(kSeparator);
    sections.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return sections;
    input.remove_prefix(end + kSeparator.size());
  }
}

Script read_script(std::string_view input) {
  auto sections = sections_of(input);
  Script script{.own = std::string(sections.front())};
  for (size_t i = 1; i < sections.size(); ++i) script.replies.push_back(reply_of(sections[i]));
  return script;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

ScriptedServices::ScriptedServices(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
  // The server serves one connection per thread; the lock keeps the replies in
  // the order the requests arrive.
  auto order = std::make_shared<std::mutex>();
  server_ = std::make_unique<testing::LoopbackHttpServer>([this, order](const testing::ReceivedRequest& request) {
    // A tunnel to an https address is refused: nothing here speaks TLS.
    if (request.method == "CONNECT") return testing::Reply{testing::http_response(403, "Forbidden", {}, "")};
    std::lock_guard lock(*order);
    if (next_ >= replies_.size()) {
      return testing::Reply{testing::http_response(503, "Service Unavailable", {}, "")};
    }
    const ScriptedReply& reply = replies_[next_++];
    std::vector<http::Header> headers{{"Content-Type", "application/json"}};
    if (!reply.error_type.empty()) headers.push_back({"x-amzn-errortype", reply.error_type});
    return testing::Reply{testing::http_response(reply.status, "Scripted", headers, reply.body)};
  });
  const std::string proxy = server_->url("");
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) ::setenv(name, proxy.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(name);
}

ScriptedServices::~ScriptedServices() {
  server_.reset();
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy"}) ::unsetenv(name);
}

BuildSettings ScriptedServices::settings() const {
  return BuildSettings{
      .version = "3.1.2",
      .update_manifest_url = url("/desktop-version.json"),
      .update_download_url = url("/windows/Corvamote-Windows-Setup.exe"),
      .update_page_url = url("/windows/"),
      .api_base = url(""),
      .cognito_endpoint = url("/cognito"),
      .email_client_id = "fuzzemailclient",
      .federated_client_id = "fuzzfederatedclient",
      .federated_password_prefix = "Aa1!",
      .google_auth_endpoint = url("/google/auth"),
      .google_client_id = "fuzz.apps.example",
      .apple_auth_endpoint = url("/apple/auth"),
      .apple_services_id = "com.example.fuzz",
      .web_sign_in_url = url("/login/"),
  };
}

std::shared_ptr<accounts::AuthState> signed_in(const ScriptedServices& services, const std::filesystem::path& data_dir,
                                           std::optional<std::string> email) {
  auto auth = accounts::load_auth_state({.settings = services.settings(), .data_dir = [data_dir] { return data_dir; }})
                  .value();
  accounts::set_session(*auth, {.access_token = "access",
                            .refresh_token = "refresh",
                            .expires_at_ms = INT64_MAX,
                            .email = std::move(email),
                            .client_id = "fuzzemailclient"});
  return auth;
}

}  // namespace corvamote::fuzz
