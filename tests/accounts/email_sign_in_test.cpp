#include "accounts/email_sign_in.h"

#include <gtest/gtest.h>

#include "auth_test_support.h"
#include "support/account_stand_ins.h"

namespace corvamote::accounts {
namespace {

using testing::AccountStandIns;
using testing::kEmailClientId;
using testing::make_auth;
using testing::TempDir;

constexpr const char* kPassword = "correct horse 1!";

class EmailSignIn : public ::testing::Test {
 protected:
  // The user is registered under the derived name, since that is what the sign-in sends in place
  // of the address.
  void SetUp() override {
    services.cognito().control("POST", "/__control/users",
                               {{"username", cognito_user_name("pat@example.com")}, {"password", kPassword}});
  }
  // Builds another state over the same settings and folder, as a new start of the application
  // would, so that get_session on it shows what was stored.
  std::shared_ptr<AuthState> restart() { return make_auth(services.settings(), dir.path()); }

  // The order matters: auth is initialised by restart(), which reads services and dir, so both
  // must be declared before it.
  AccountStandIns services;
  TempDir dir;
  std::shared_ptr<AuthState> auth = restart();
};

TEST(EmailNormalisation, TrimsUnicodeWhiteSpaceAndLowerCasesFully) {
  // Lower-casing is not letter by letter. U+0130 becomes two code points, i and U+0307, and the
  // capital sigma that ends the Greek word becomes U+03C2 while those inside it become U+03C3.
  // Trimming takes in the no-break, em and ideographic spaces and U+0085.
  const std::pair<std::string, std::string> cases[] = {
      {"  Pat@Example.COM\t\n", "pat@example.com"},
      {"\u00A0\u2003\u3000pat@example.com\u205F\u0085", "pat@example.com"},
      {"\u00C9LODIE@\u00D6RT.example", "\u00E9lodie@\u00F6rt.example"},
      {"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3", "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2"},
      {"\u0130stanbul@x", "i\u0307stanbul@x"},
      {"a\u200Bb", "a\u200Bb"},  // a zero-width space is not white space
      {" \t ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_email(in), out) << in;
  // The name is "e_" and the first 40 hex digits of the SHA-256 of the text. Normalising " ABC "
  // first leads to the same name as "abc".
  EXPECT_EQ(cognito_user_name("abc"), "e_ba7816bf8f01cfea414140de5dae2223b00361a3");
  EXPECT_EQ(cognito_user_name(normalize_email(" ABC ")), "e_ba7816bf8f01cfea414140de5dae2223b00361a3");
}

TEST_F(EmailSignIn, SignsInStoresTheSessionAndAnswersWithTheSnapshot) {
  auto snapshot = sign_in_email(*auth, "  Pat@EXAMPLE.com ", kPassword);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(snapshot->signed_in);

  auto requests = services.cognito().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.InitiateAuth");
  // The body is compared whole: the password is there as typed, but the user appears only under
  // the derived name, not by address.
  EXPECT_EQ(requests[0].body, std::string(R"({"AuthFlow":"USER_AUTH","AuthParameters":{"PASSWORD":"correct horse 1!",)") +
                                  R"("PREFERRED_CHALLENGE":"PASSWORD","USERNAME":")" +
                                  cognito_user_name("pat@example.com") + R"("},"ClientId":")" + kEmailClientId +
                                  R"(","ClientMetadata":{"locale":"en-US"}})");

  auto session = get_session(*auth).value();
  EXPECT_EQ(session.email, "pat@example.com");
  EXPECT_EQ(session.client_id, kEmailClientId);
  EXPECT_TRUE(session.refresh_token && session.id_token);
  // The stored session must equal the one in use, field for field.
  EXPECT_EQ(get_session(*restart()), session);
  // The account check is the first request to this service and already carries the access token
  // just issued.
  EXPECT_EQ(services.maker().requests().at(0).header("X-Corvamote-Account-Authorization"),
            "Bearer " + session.access_token);
}

// The local services make their demo user from its e-mail address: the pool
// must derive the user name as the application does.
TEST_F(EmailSignIn, AUserThePoolAddsByEMailSignsInWithThatEMail) {
  // Each pair is the address given to the pool and the one typed. In the second and third they
  // differ in case or blanks, so both sides must normalise before they hash.
  const std::pair<std::string, std::string> cases[] = {
      {"demo@corvamote.test", "demo@corvamote.test"},
      {" Sam@Example.COM\t", "sam@EXAMPLE.com"},
      {"\u00C9LODIE@\u00D6RT.example", " \u00E9lodie@\u00F6rt.EXAMPLE"},
  };
  for (const auto& [added, typed] : cases) {
    services.cognito().control("POST", "/__control/users", {{"email", added}, {"password", kPassword}});
    auto snapshot = sign_in_email(*auth, typed, kPassword);
    EXPECT_TRUE(snapshot.ok()) << added << ": " << snapshot.error();
  }
}

TEST_F(EmailSignIn, MissingFieldsAreRefusedBeforeAnythingIsSent) {
  // The second address is made of white space only, U+3000 included, and is empty once trimmed.
  for (auto [email, password] : {std::pair{"", kPassword}, std::pair{" \u3000 ", kPassword}, std::pair{"pat@x", ""}}) {
    EXPECT_EQ(sign_in_email(*auth, email, password).error(), "Please enter your email and password.");
  }
  EXPECT_TRUE(services.cognito().requests().empty());
  EXPECT_FALSE(get_session(*auth));
}

TEST_F(EmailSignIn, APasswordIsSentExactlyAsTyped) {
  services.cognito().control("POST", "/__control/users",
                             {{"username", cognito_user_name("blank@example.com")}, {"password", "   "}});
  // Three blanks are a password like any other: unlike the address, it is neither trimmed nor
  // taken as missing.
  ASSERT_TRUE(sign_in_email(*auth, "blank@example.com", "   ").ok());
  EXPECT_NE(services.cognito().requests().at(0).body.find(R"("PASSWORD":"   ")"), std::string::npos);
}

TEST_F(EmailSignIn, RefusalsLeaveAnEarlierSessionInPlace) {
  ASSERT_TRUE(sign_in_email(*auth, "pat@example.com", kPassword).ok());
  const auto earlier = get_session(*auth);
  // A wrong password and an unknown user get the same text, so the answer does not tell which of
  // them it was.
  EXPECT_EQ(sign_in_email(*auth, "pat@example.com", "wrong").error(), "Incorrect email or password.");
  EXPECT_EQ(sign_in_email(*auth, "nobody@example.com", kPassword).error(), "Incorrect email or password.");

  // The test relies on a scripted reply serving one request, so that the next script answers the
  // next attempt.
  services.cognito().script({{"match", {{"target", "AWSCognitoIdentityProviderService.InitiateAuth"}}},
                             {"status", 400},
                             {"headers", {{"x-amzn-errortype", "TooManyRequestsException:"}}},
                             {"json", {{"message", "Rate exceeded"}}}});
  EXPECT_EQ(sign_in_email(*auth, "pat@example.com", kPassword).error(), "Rate exceeded");

  // A challenge is a successful reply without tokens. It counts as a failed sign-in and must not
  // touch the stored session.
  services.cognito().script({{"match", {{"target", "AWSCognitoIdentityProviderService.InitiateAuth"}}},
                             {"json", {{"ChallengeName", "SMS_MFA"}, {"Session", "s"}}}});
  EXPECT_EQ(sign_in_email(*auth, "pat@example.com", kPassword).error(), "Authentication did not return tokens");
  EXPECT_EQ(get_session(*auth), earlier);
  EXPECT_EQ(get_session(*restart()), earlier);
}

TEST_F(EmailSignIn, AFailingAccountCheckStillLeavesTheUserSignedIn) {
  services.maker().script({{"match", {{"path", "/account/me"}}}, {"status", 503}, {"body", "maintenance"}});
  EXPECT_EQ(sign_in_email(*auth, "pat@example.com", kPassword).error(),
            "Account check failed (503 Service Unavailable): maintenance");
  // The error above comes from the account check alone; the session was stored before it.
  EXPECT_TRUE(get_session(*restart()));
}

TEST_F(EmailSignIn, AShortLivedSessionThatCannotBeRenewedAnswersSignedOut) {
  // A token with 60 seconds left already counts as due for renewal, and without a refresh token
  // that cannot be done. The snapshot then says signed out without a request to the account
  // service, yet the session stays stored.
  services.cognito().control("POST", "/__control/options", {{"expiresIn", 60}, {"omitRefreshToken", true}});
  auto snapshot = sign_in_email(*auth, "pat@example.com", kPassword);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_FALSE(snapshot->signed_in);
  EXPECT_FALSE(get_session(*auth)->refresh_token);
  EXPECT_TRUE(services.maker().requests().empty());
  EXPECT_TRUE(get_session(*restart()));
}

}  // namespace
}  // namespace corvamote::accounts
