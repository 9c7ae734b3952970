/*
 * Checks the request that cognito_request sends and how it turns a reply into JSON or an error
 * text, then how session_from_cognito_result turns a parsed reply into a session. The request
 * tests run against an HTTP server on this machine: the settings' endpoint is set to its address,
 * an auth state is built from them over a temporary folder, and the result of the call is
 * compared. The session tests need neither server nor folder, as they pass the JSON and a fixed
 * time straight in.
 */
#include "accounts/cognito_client.h"

#include <gtest/gtest.h>

#include "auth_test_support.h"
#include "support/loopback_http_server.h"

namespace corvamote::accounts {
namespace {

using testing::http_response;
using testing::LoopbackHttpServer;
using testing::make_auth;
using testing::Reply;
using testing::TempDir;

// One HTTP reply for the server to give. An error_type that is not set leaves the x-amzn-errortype
// header out, which is a different case from sending it empty.
struct Answer {
  int status;
  const char* reason;
  std::optional<std::string> error_type;
  std::string body;
};

class CognitoRequest : public ::testing::Test {
 protected:
  // The endpoint is taken from a running server, so the server has to exist before the state is
  // built and stay alive while the state is used. States made within one test share the same
  // folder.
  std::shared_ptr<AuthState> auth_for(const LoopbackHttpServer& server) {
    BuildSettings settings = build_settings();
    settings.cognito_endpoint = server.url("");
    return make_auth(settings, dir.path());
  }
  TempDir dir;
};

TEST_F(CognitoRequest, PostsSortedCompactJsonWithTheTwoHeaders) {
  LoopbackHttpServer server([](const auto&) { return Reply{http_response(200, "OK", {}, R"({"ok":true})")}; });
  auto auth = auth_for(server);
  // The keys go in unsorted, ClientId before AuthFlow and USERNAME before PASSWORD. nlohmann::json
  // keeps object keys sorted, so the expected body starts with AuthFlow whatever the order here.
  nlohmann::json body = nlohmann::json::object();
  body["ClientId"] = "c";
  body["AuthFlow"] = "USER_AUTH";
  // The password holds a quote, which must arrive escaped, and a slash, which must arrive as it
  // is.
  body["AuthParameters"] = {{"USERNAME", "u"}, {"PASSWORD", "p\"w/"}};
  auto reply = cognito_request(*auth, cognito_target::initiate_auth, body);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, nlohmann::json({{"ok", true}}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/");
  EXPECT_EQ(r.body, R"({"AuthFlow":"USER_AUTH","AuthParameters":{"PASSWORD":"p\"w/","USERNAME":"u"},"ClientId":"c"})");
  // Only the two headers of interest are collected, so those the HTTP client adds by itself do not
  // matter. Comparing the whole list also fixes their order and that each is sent once.
  std::vector<std::string> ours;
  for (const auto& h : r.headers) {
    if (h.name == "Content-Type" || h.name == "X-Amz-Target") ours.push_back(h.name + ": " + h.value);
    EXPECT_NE(h.name, "Authorization");
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: application/x-amz-json-1.1",
                                            "X-Amz-Target: AWSCognitoIdentityProviderService.InitiateAuth"}));
}

// The error type is searched for a known name as a substring, with case counting:
// xUserNotFoundExceptiony matches, notauthorizedexception does not and the body's message is
// shown. A message that is present but null blocks the fallback to Message, while an absent one
// lets it through, and an empty message stays empty.
TEST_F(CognitoRequest, MapsReplies) {
  struct Case {
    Answer answer;
    std::string expected;  // "ok:<json>" or the error text
  };
  // With status 599 the server sends the reason "Whatever", yet the expected text has "<unknown
  // status code>": the words come from the status number, not from the reply. With status 200 the
  // error type is ignored, and a body that is not JSON becomes an empty object.
  const Case cases[] = {
      {{400, "Bad Request", "NotAuthorizedException:http://internal/", R"({"message":"m"})"},
       "Incorrect email or password."},
      {{400, "Bad Request", "xUserNotFoundExceptiony", "{}"}, "Incorrect email or password."},
      {{400, "Bad Request", "notauthorizedexception", R"({"message":"from body"})"}, "from body"},
      {{400, "Bad Request", "OtherException", R"({"message":"x"})"}, "x"},
      {{400, "Bad Request", std::nullopt, R"({"message":null,"Message":"x"})"}, "Sign-in failed (400 Bad Request)"},
      {{400, "Bad Request", std::nullopt, R"({"Message":"x"})"}, "x"},
      {{400, "Bad Request", std::nullopt, R"({"message":""})"}, ""},
      // A long message: its first 300 characters.
      {{400, "Bad Request", "OtherException", R"({"message":")" + std::string(100'000, 'm') + R"("})"},
       std::string(300, 'm') + "\xE2\x80\xA6"},
      {{400, "Bad Request", std::nullopt, R"(["message"])"}, "Sign-in failed (400 Bad Request)"},
      {{503, "Service Unavailable", std::nullopt, "<html>down</html>"}, "Sign-in failed (503 Service Unavailable)"},
      {{599, "Whatever", std::nullopt, ""}, "Sign-in failed (599 <unknown status code>)"},
      // A type with a byte outside printable ASCII does not count.
      {{400, "Bad Request", "NotAuthorizedException\xC3\xA9", R"({"message":"m"})"}, "m"},
      {{200, "OK", "NotAuthorizedException", R"({"a":1})"}, R"(ok:{"a":1})"},
      {{200, "OK", std::nullopt, "not json"}, "ok:{}"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the state is built again below to pick up its address.
    LoopbackHttpServer server([&](const auto&) {
      std::vector<http::Header> headers;
      if (c.answer.error_type) headers.push_back({"x-amzn-errortype", *c.answer.error_type});
      return Reply{http_response(c.answer.status, c.answer.reason, headers, c.answer.body)};
    });
    auto reply = cognito_request(*auth_for(server), cognito_target::sign_up, nlohmann::json::object());
    // Success and failure are folded into one string. The "ok:" prefix keeps a JSON reply from
    // passing for an error text.
    EXPECT_EQ(reply ? "ok:" + reply->dump() : reply.error(), c.expected) << c.answer.body;
  }
}

TEST_F(CognitoRequest, NoReplyIsANetworkError) {
  BuildSettings settings = build_settings();
  // Nothing is expected to listen on port 1, so the connection fails without leaving the machine.
  settings.cognito_endpoint = "http://127.0.0.1:1";
  auto reply = cognito_request(*make_auth(settings, dir.path()), cognito_target::sign_up, nlohmann::json::object());
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("Auth network error: ")) << reply.error();
  // What follows the prefix is the HTTP client's own description, which may vary; only its
  // presence is checked.
  EXPECT_GT(reply.error().size(), std::string("Auth network error: ").size());
}

TEST(SessionFromCognitoResult, BuildsTheSessionOrSaysWhatIsMissing) {
  // Milliseconds, while ExpiresIn is in seconds: 120 gives 1700000000000 + 120 * 1000 =
  // 1700000120000.
  const int64_t now = 1'700'000'000'000;
  struct Case {
    const char* reply;
    std::optional<std::string> previous_refresh;
    std::string expected;  // the session's JSON, or the error
  };
  // A lifetime that is absent, a string, a float such as 120.0 or too big for int64_t counts as
  // 900 seconds, hence 1700000900000. The largest int64_t is accepted and the sum stops at that
  // maximum instead of overflowing; -5 gives a time already past. The previous refresh token is
  // kept when the reply has none or one that is not a string. An AuthenticationResult that is null
  // still counts as present, so the complaint is then about the access token.
  const Case cases[] = {
      {R"({"AuthenticationResult":{"AccessToken":"a","RefreshToken":"r","IdToken":"i","ExpiresIn":120}})",
       std::nullopt,
       R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at_ms":1700000120000,"email":"e@x","client_id":"cl"})"},
      {R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":120.0}})", "old",
       R"({"access_token":"a","refresh_token":"old","id_token":null,"expires_at_ms":1700000900000,"email":"e@x","client_id":"cl"})"},
      {R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":"120"}})", std::nullopt,
       R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at_ms":1700000900000,"email":"e@x","client_id":"cl"})"},
      {R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":-5}})", std::nullopt,
       R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at_ms":1699999995000,"email":"e@x","client_id":"cl"})"},
      {R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":9223372036854775807}})", std::nullopt,
       R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at_ms":9223372036854775807,"email":"e@x","client_id":"cl"})"},
      {R"({"AuthenticationResult":{"AccessToken":"a","ExpiresIn":9223372036854775808}})", std::nullopt,
       R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at_ms":1700000900000,"email":"e@x","client_id":"cl"})"},
      {R"({"AuthenticationResult":{"AccessToken":"a","RefreshToken":7,"IdToken":null}})", "old",
       R"({"access_token":"a","refresh_token":"old","id_token":null,"expires_at_ms":1700000900000,"email":"e@x","client_id":"cl"})"},
      {R"({"ChallengeName":"SMS_MFA","Session":"s"})", std::nullopt, "Authentication did not return tokens"},
      {R"([1,2])", std::nullopt, "Authentication did not return tokens"},
      {R"({"AuthenticationResult":null})", std::nullopt, "Missing access token"},
      {R"({"AuthenticationResult":{"AccessToken":5}})", std::nullopt, "Missing access token"},
  };
  for (const auto& c : cases) {
    auto session =
        session_from_cognito_result(nlohmann::json::parse(c.reply), "cl", "e@x", c.previous_refresh, now);
    EXPECT_EQ(session ? stored_session_to_json(*session) : session.error(), c.expected) << c.reply;
  }
}

}  // namespace
}  // namespace corvamote::accounts
