#include "support/account_stand_ins.h"

namespace corvamote::testing {

AccountStandIns::AccountStandIns(AccountStandInOptions options) : secret_(random_secret()) {
  std::vector<std::string> maker_args{"--token-secret", secret_};
  if (options.google) {
    std::vector<std::string> google_args;
    if (options.google_email) google_args = {"--email", *options.google_email};
    google_ = std::make_unique<StandIn>("google/server.mjs", google_args);
    maker_args.insert(maker_args.end(),
                      {"--google-token-url", google_->url("/token"), "--google-client-id", kGoogleClientId});
  }
  cognito_ = std::make_unique<StandIn>(
      "cognito/server.mjs", std::vector<std::string>{"--email-client-id", kEmailClientId, "--federated-client-id",
                                                     kFederatedClientId, "--token-secret", secret_});
  maker_ = std::make_unique<StandIn>("maker-api/server.mjs", maker_args);
}

BuildSettings AccountStandIns::settings() const {
  BuildSettings settings = build_settings();
  settings.version = "3.1.2";
  settings.api_base = maker_->url();
  settings.cognito_endpoint = cognito_->url();
  settings.email_client_id = kEmailClientId;
  settings.federated_client_id = kFederatedClientId;
  settings.federated_password_prefix = "Aa1!";
  settings.google_auth_endpoint = google_ ? google_->url("/authorize") : "http://127.0.0.1:9/authorize";
  settings.google_client_id = kGoogleClientId;
  settings.apple_auth_endpoint = "https://appleid.apple.test/auth/authorize";
  settings.apple_services_id = "com.corvamote.test.signin";
  settings.web_sign_in_url = "https://corvamote.test/login/";
  return settings;
}

nlohmann::json AccountStandIns::issue_tokens(const std::string& username, const std::string& client_id) const {
  return cognito_->control("POST", "/__control/sessions", {{"username", username}, {"clientId", client_id}});
}

}  // namespace corvamote::testing
