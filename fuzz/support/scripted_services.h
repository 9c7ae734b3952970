#pragma once
// The services of a target that talks to them: a loopback server that answers
// the requests in the order they come with replies the input gives.
//
// Such an input is the target's own text, then one section per reply, each
// section starting after a line "--". A reply's first line is its status
// and, after a blank, the value of an x-amzn-errortype header; the rest is
// its body:
//
//   someone@example.com
//   --
//   400 NotAuthorizedException
//   {"message":"Incorrect username or password."}
//
// While a ScriptedServices exists, every HTTP request of the process goes to
// it (as its proxy), whatever address a reply hands out.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/auth_state.h"
#include "core/build_settings.h"
#include "support/loopback_http_server.h"

namespace corvamote::fuzz {

struct ScriptedReply {
  int status = 200;
  std::string error_type;
  std::string body;
};

struct Script {
  std::string own;
  std::vector<ScriptedReply> replies;
};

Script read_script(std::string_view input);

// The input's sections: what comes before the first line "--", then what
// comes after each.
std::vector<std::string_view> sections_of(std::string_view input);

// The lines of a text (without their line ends).
std::vector<std::string> lines_of(std::string_view text);

class ScriptedServices {
 public:
  explicit ScriptedServices(std::vector<ScriptedReply> replies);
  ~ScriptedServices();
  ScriptedServices(const ScriptedServices&) = delete;
  ScriptedServices& operator=(const ScriptedServices&) = delete;

  // The build's settings with every service address at this server.
  BuildSettings settings() const;
  std::string url(std::string_view path) const { return server_->url(path); }

 private:
  std::vector<ScriptedReply> replies_;
  size_t next_ = 0;  // touched only by the server's threads, one request at a time
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

// Accounts that talk to the services, signed in as `email` with a session that
// never needs refreshing, keeping their files in `data_dir`.
std::shared_ptr<accounts::AuthState> signed_in(const ScriptedServices& services, const std::filesystem::path& data_dir,
                                           std::optional<std::string> email);

}  // namespace corvamote::fuzz
