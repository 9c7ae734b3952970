#pragma once
// The account services on loopback, as one set: the Cognito stand-in, the
// maker's API stand-in (sharing a token secret, so the API accepts the pool's
// access tokens) and optionally Google's (oauth2-mock-server), with build
// settings that point at them.

#include <memory>
#include <optional>
#include <string>

#include "core/build_settings.h"
#include "support/stand_in.h"

namespace corvamote::testing {

inline constexpr const char* kEmailClientId = "emailclient000000000000001";
inline constexpr const char* kFederatedClientId = "federatedclient00000000001";
inline constexpr const char* kGoogleClientId = "corvamote-test.apps.googleusercontent.com";

struct AccountStandInOptions {
  bool google = false;
  // The "email" claim of Google's identity tokens; none leaves it out.
  std::optional<std::string> google_email = "google.user@example.com";
};

class AccountStandIns {
 public:
  explicit AccountStandIns(AccountStandInOptions options = {});

  StandIn& cognito() { return *cognito_; }
  StandIn& maker() { return *maker_; }
  StandIn& google() { return *google_; }

  // The build's settings with every service address, client and endpoint
  // pointed at these stand-ins.
  BuildSettings settings() const;

  // Tokens of the user (created when the pool does not know it), issued by
  // the pool without a sign-in: {"AccessToken", "RefreshToken", ...}.
  nlohmann::json issue_tokens(const std::string& username, const std::string& client_id = kEmailClientId) const;

 private:
  std::string secret_;
  std::unique_ptr<StandIn> google_;
  std::unique_ptr<StandIn> cognito_;
  std::unique_ptr<StandIn> maker_;
};

}  // namespace corvamote::testing
