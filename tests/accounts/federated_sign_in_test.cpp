#include "accounts/federated_sign_in.h"

#include <gtest/gtest.h>

#include "auth_test_support.h"
#include "support/account_stand_ins.h"

namespace corvamote::accounts {
namespace {

using testing::AccountStandIns;
using testing::identity_token;
using testing::kFederatedClientId;
using testing::make_auth;
using testing::TempDir;

// The full X-Amz-Target values, as the scripts match on them; operations() returns the names
// without the prefix.
constexpr const char* kInitiate = "AWSCognitoIdentityProviderService.InitiateAuth";
constexpr const char* kRespond = "AWSCognitoIdentityProviderService.RespondToAuthChallenge";

class FederatedSignIn : public ::testing::Test {
 protected:
  // The address is an argument apart from the token, whose email claim is fixed. A call with
  // nullopt thus shows that the session takes its address from the argument and not from the
  // claim.
  Result<StoredSession> sign_in(const std::string& subject, std::optional<std::string> email = "g@example.com") {
    return federated_cognito_sign_in(*auth, "google", subject, std::move(email), token_for(subject), raw_nonce);
  }
  // Hashes raw_nonce as it is at the time of the call, so a test that sets another nonce must do
  // so before it signs in.
  std::string token_for(const std::string& subject) {
    return identity_token({{"sub", subject}, {"nonce", sha256_hex(raw_nonce)}, {"email", "g@example.com"}});
  }
  // The name has to be the one the sign-in derives: the provider, a dot and the subject, as in
  // "google.sub-1".
  void known_user(const std::string& name) {
    services.cognito().control("POST", "/__control/users", {{"username", name}, {"password", nullptr}});
  }
  std::vector<std::string> operations() {
    std::vector<std::string> out;
    for (const auto& r : services.cognito().requests()) {
      // Each recorded request must carry the target header: substr throws if the value is shorter
      // than the prefix.
      out.push_back(r.header("X-Amz-Target").substr(std::string("AWSCognitoIdentityProviderService.").size()));
    }
    return out;
  }
  std::string initiate_body(const std::string& user) {
    return R"({"AuthFlow":"CUSTOM_AUTH","AuthParameters":{"USERNAME":")" + user + R"("},"ClientId":")" +
           kFederatedClientId + R"(","ClientMetadata":{"locale":"en-US"}})";
  }

  // auth is initialised from services and dir, so it has to be declared after them.
  AccountStandIns services;
  TempDir dir;
  std::shared_ptr<AuthState> auth = make_auth(services.settings(), dir.path());
  std::string raw_nonce = random_url_token(32);
};

TEST_F(FederatedSignIn, AKnownUserTakesTwoRequests) {
  known_user("google.sub-1");
  auto session = sign_in("sub-1");
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(operations(), (std::vector<std::string>{"InitiateAuth", "RespondToAuthChallenge"}));
  EXPECT_EQ(session->email, "g@example.com");
  EXPECT_EQ(session->client_id, kFederatedClientId);
  EXPECT_TRUE(session->refresh_token);
  // The address must not appear in plain text in a request. The token does contain it, but
  // base64url-encoded, so the search does not find it there.
  for (const auto& r : services.cognito().requests()) EXPECT_EQ(r.body.find("g@example.com"), std::string::npos);
  auto answer = services.cognito().requests()[1].body;
  EXPECT_EQ(nlohmann::json::parse(answer).at("ChallengeResponses").at("USERNAME"), "google.sub-1");
}

TEST_F(FederatedSignIn, ANewUserIsSignedUpBetweenTwoIdenticalStarts) {
  auto session = sign_in("new-user", std::nullopt);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_FALSE(session->email);
  EXPECT_EQ(operations(), (std::vector<std::string>{"InitiateAuth", "SignUp", "InitiateAuth", "RespondToAuthChallenge"}));
  auto requests = services.cognito().requests();
  EXPECT_EQ(requests[0].body, initiate_body("google.new-user"));
  // The retry repeats the first start byte for byte; nothing from the sign-up is carried into it.
  EXPECT_EQ(requests[2].body, requests[0].body);

  auto sign_up = nlohmann::json::parse(requests[1].body);
  const std::string password = sign_up.at("Password");
  // Four fixed characters and 32 random ones from the base64url alphabet. The search below starts
  // at index 4 because the "!" of the fixed part is not in that alphabet.
  ASSERT_EQ(password.size(), 36u);
  EXPECT_EQ(password.substr(0, 4), "Aa1!");
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
            std::string::npos);
  // The password differs on each run, so it is taken out before the rest is compared as a whole.
  // The rest is parsed and dumped again, which sorts the keys: this checks the content, not the
  // key order that was sent.
  sign_up.erase("Password");
  EXPECT_EQ(sign_up.dump(), R"({"ClientId":")" + std::string(kFederatedClientId) +
                                R"(","ClientMetadata":{"locale":"en-US"},)"
                                R"("UserAttributes":[{"Name":"locale","Value":"en-US"}],"Username":"google.new-user",)"
                                R"("ValidationData":[{"Name":"identityToken","Value":")" +
                                token_for("new-user") + R"("},{"Name":"rawNonce","Value":")" + raw_nonce + R"("}]})");
}

TEST_F(FederatedSignIn, TheSecondStartDecidesWhateverTheSignUpSaid) {
  // The pool refuses the identity: the sign-up fails, so does the second start.
  auto refused = federated_cognito_sign_in(*auth, "google", "someone", std::nullopt,
                                           identity_token({{"sub", "someone"}, {"nonce", "wrong"}}), raw_nonce);
  // The token's nonce is "wrong" and not the hash of raw_nonce, so no user is created and the
  // second start fails like the first.
  EXPECT_EQ(refused.error(), "Incorrect email or password.");
  EXPECT_EQ(operations(), (std::vector<std::string>{"InitiateAuth", "SignUp", "InitiateAuth"}));

  // A start that fails once, then a sign-up that fails (the user exists): the
  // second start goes through.
  services.cognito().clear_requests();
  known_user("google.sub-2");
  // The script is used up by the first start. The second one gets the pool's normal answer, and as
  // the user is known it leads on to the challenge.
  services.cognito().script({{"match", {{"target", kInitiate}}}, {"status", 500}, {"body", ""}});
  EXPECT_TRUE(sign_in("sub-2").ok());
  EXPECT_EQ(operations(), (std::vector<std::string>{"InitiateAuth", "SignUp", "InitiateAuth", "RespondToAuthChallenge"}));
}

TEST_F(FederatedSignIn, WithoutThePoolTheSecondStartsErrorIsTheAnswer) {
  BuildSettings settings = services.settings();
  settings.cognito_endpoint = "http://127.0.0.1:1";
  // A state and folder of its own, so the fixture's state and its endpoint stay as they are.
  auto offline = make_auth(settings, dir.path() / "offline");
  auto session = federated_cognito_sign_in(*offline, "apple", "x", std::nullopt, token_for("x"), raw_nonce);
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(session.error().starts_with("Auth network error: ")) << session.error();
}

TEST_F(FederatedSignIn, AStartWithoutAChallengeSessionEndsAtOnce) {
  // The reply has tokens but no Session. It is not taken as a finished sign-in, and since the
  // request itself succeeded there is no sign-up or second start either.
  services.cognito().script(
      {{"match", {{"target", kInitiate}}}, {"json", {{"AuthenticationResult", {{"AccessToken", "a"}}}}}});
  EXPECT_EQ(sign_in("sub-3").error(), "Missing Cognito challenge session");
  EXPECT_EQ(operations(), std::vector<std::string>{"InitiateAuth"});
}

TEST_F(FederatedSignIn, TheChallengeGoesToTheUserThePoolNames) {
  // The user name in ChallengeParameters takes the place of the derived "google.sub-4" in the
  // answer.
  services.cognito().script({{"match", {{"target", kInitiate}}},
                             {"json", {{"Session", "s-1"}, {"ChallengeParameters", {{"USERNAME", "pool-alias"}}}}}});
  // A reply without AuthenticationResult ends the sign-in with an error, but by then the request
  // to examine has been recorded.
  services.cognito().script({{"match", {{"target", kRespond}}}, {"json", {{"ChallengeParameters", nullptr}}}});
  EXPECT_EQ(sign_in("sub-4").error(), "Authentication did not return tokens");
  auto respond = nlohmann::json::parse(services.cognito().requests().back().body);
  EXPECT_EQ(respond.at("ChallengeResponses").at("USERNAME"), "pool-alias");
  EXPECT_EQ(respond.at("Session"), "s-1");
  EXPECT_EQ(respond.at("ChallengeName"), "CUSTOM_CHALLENGE");
}

TEST_F(FederatedSignIn, TheAnswerIsEscapedOnceInsideAndOnceInTheRequest) {
  // Set before sign_in, so that the token's hash is made from this value too. The quote and the
  // backslash are the characters that JSON has to escape.
  raw_nonce = "quote\" and \\ slash";
  // The subject has a dot of its own, which stays as it is after the one that follows the
  // provider.
  known_user("google.a.b");
  ASSERT_TRUE(sign_in("a.b").ok());
  // ANSWER is JSON text inside a JSON string. A quote in the nonce is \" in this text, and dump()
  // below escapes it again to \\\" as it stands in the request.
  const std::string answer = R"({"identityToken":")" + token_for("a.b") +
                             R"(","provider":"google","rawNonce":"quote\" and \\ slash"})";
  const std::string expected = R"({"ChallengeName":"CUSTOM_CHALLENGE","ChallengeResponses":{"ANSWER":)" +
                               nlohmann::json(answer).dump() + R"(,"USERNAME":"google.a.b"},"ClientId":")" +
                               kFederatedClientId + R"(","ClientMetadata":{"locale":"en-US"},"Session":")";
  // Only the start is compared, because the Session value that follows is issued by the pool and
  // not known here.
  EXPECT_TRUE(services.cognito().requests().back().body.starts_with(expected)) << services.cognito().requests().back().body;
}

}  // namespace
}  // namespace corvamote::accounts
