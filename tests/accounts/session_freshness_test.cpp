#include "accounts/session_freshness.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "auth_test_support.h"
#include "support/account_stand_ins.h"

namespace corvamote::accounts {
namespace {

using namespace std::chrono_literals;
using testing::AccountStandIns;
using testing::kEmailClientId;
using testing::make_auth;
using testing::TempDir;

constexpr std::string_view kRefreshTarget = "AWSCognitoIdentityProviderService.GetTokensFromRefreshToken";

class SessionFreshness : public ::testing::Test {
 protected:
  // A session of a user the pool knows, expiring `ms_left` from now.
  StoredSession session_expiring_in(int64_t ms_left, bool with_refresh = true) {
    // The pool itself issues the tokens, so it accepts this refresh token later. That leaves no
    // entry in its requests: the renewal test counts on exactly one.
    auto tokens = services.issue_tokens("e_user");
    return StoredSession{tokens.at("AccessToken"),
                         with_refresh ? std::optional<std::string>(tokens.at("RefreshToken")) : std::nullopt,
                         tokens.at("IdToken"),
                         clock.unix_millis() + ms_left,
                         "user@example.com",
                         kEmailClientId};
  }
  size_t refresh_requests() {
    size_t n = 0;
    for (const auto& r : services.cognito().requests()) n += r.header("X-Amz-Target") == kRefreshTarget;
    return n;
  }
  void hold_next_renewal() {
    // The pool keeps back its reply to the next renewal until release() is called, then answers as
    // usual.
    services.cognito().script({{"match", {{"target", kRefreshTarget}}}, {"hold", true}, {"passThrough", true}});
  }
  void wait_until_held(int count) {
    for (int i = 0; i < 3000 && services.cognito().held() < count; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(services.cognito().held(), count);
  }

  AccountStandIns services;
  TempDir dir;
  // Starts at the real time and is not moved by the tests, so they can compare expiry times
  // exactly.
  ManualClock clock{system_clock().unix_millis()};
  // Declared last because it is built from the members above and is handed a pointer to the clock:
  // it must be destroyed first.
  std::shared_ptr<AuthState> auth = make_auth(services.settings(), dir.path(), nullptr, &clock);
};

TEST_F(SessionFreshness, AFreshSessionIsUsedAsItIs) {
  // One millisecond more than the minute in which a session counts as stale: 60'001 is used,
  // 60'000 in the next test is renewed.
  auto session = session_expiring_in(60'001);
  set_session(*auth, session);
  EXPECT_EQ(ensure_fresh_session(*auth).value(), session.access_token);
  EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(SessionFreshness, ASessionThatExpiresWithinTheMinuteIsRenewedAndStored) {
  auto session = session_expiring_in(60'000);
  set_session(*auth, session);
  auto token = ensure_fresh_session(*auth);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_NE(*token, session.access_token);

  auto requests = services.cognito().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Amz-Target"), kRefreshTarget);
  EXPECT_EQ(requests[0].body,
            R"({"ClientId":")" + std::string(kEmailClientId) + R"(","RefreshToken":")" + *session.refresh_token + "\"}");

  auto renewed = get_session(*auth).value();
  EXPECT_EQ(renewed.access_token, *token);
  EXPECT_EQ(renewed.refresh_token, session.refresh_token);  // the reply carried none
  EXPECT_TRUE(renewed.id_token && *renewed.id_token != *session.id_token);
  // One hour from the unmoved clock, the lifetime in the pool's usual reply.
  EXPECT_EQ(renewed.expires_at_ms, clock.unix_millis() + 3'600'000);
  EXPECT_EQ(renewed.email, session.email);
  EXPECT_EQ(renewed.client_id, session.client_id);
  // File first, then memory: a restart finds the renewed session.
  EXPECT_EQ(get_session(*make_auth(services.settings(), dir.path(), nullptr, &clock)), renewed);
}

TEST_F(SessionFreshness, ARenewalWithoutIdTokenOrExpiryKeepsNeither) {
  auto session = session_expiring_in(-1);
  set_session(*auth, session);
  services.cognito().control("POST", "/__control/options", {{"expiresIn", "omit"}, {"omitIdToken", true}});
  ASSERT_TRUE(ensure_fresh_session(*auth).ok());
  auto renewed = get_session(*auth).value();
  // Unlike the refresh token, an ID token missing from the reply isn't carried over from the old
  // session.
  EXPECT_FALSE(renewed.id_token);
  // With no lifetime in the reply, 15 minutes are assumed: 900'000 ms.
  EXPECT_EQ(renewed.expires_at_ms, clock.unix_millis() + 900'000);
}

TEST_F(SessionFreshness, FailuresLeaveTheStoredSessionAsItWas) {
  EXPECT_EQ(ensure_fresh_session(*auth).error(), "Not signed in");

  auto without_refresh = session_expiring_in(0, /*with_refresh=*/false);
  set_session(*auth, without_refresh);
  EXPECT_EQ(ensure_fresh_session(*auth).error(), "Session expired. Please sign in again.");
  // Asked twice: had the first failure dropped the session, the second call would say "Not signed
  // in".
  EXPECT_EQ(ensure_fresh_session(*auth).error(), "Session expired. Please sign in again.");
  EXPECT_EQ(refresh_requests(), 0u);

  auto refused = session_expiring_in(0);
  refused.refresh_token = "not-a-token-the-pool-issued";
  set_session(*auth, refused);
  EXPECT_EQ(ensure_fresh_session(*auth).error(), "Incorrect email or password.");
  EXPECT_EQ(get_session(*auth), refused);
  EXPECT_EQ(get_session(*make_auth(services.settings(), dir.path(), nullptr, &clock)), refused);

  // A success status but no tokens in the body; that too must leave the stored session alone.
  services.cognito().script({{"match", {{"target", kRefreshTarget}}}, {"status", 200}, {"json", {{"x", 1}}}});
  EXPECT_EQ(ensure_fresh_session(*auth).error(), "Authentication did not return tokens");
  EXPECT_EQ(get_session(*auth), refused);
}

TEST_F(SessionFreshness, AnUnreachablePoolIsANetworkError) {
  BuildSettings settings = services.settings();
  settings.cognito_endpoint = "http://127.0.0.1:1";
  auto offline = make_auth(settings, dir.path() / "offline", nullptr, &clock);
  set_session(*offline, session_expiring_in(0));
  auto token = ensure_fresh_session(*offline);
  ASSERT_FALSE(token.ok());
  EXPECT_TRUE(token.error().starts_with("Auth network error: ")) << token.error();
}

TEST_F(SessionFreshness, CallersThatFindTheSessionStaleTogetherCauseOneRenewal) {
  set_session(*auth, session_expiring_in(0));
  hold_next_renewal();
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async gives each call its own thread. A deferred call would run only in get(),
    // and with all of them deferred no renewal would be held.
    calls.push_back(std::async(std::launch::async, [this] { return ensure_fresh_session(*auth); }));
  }
  wait_until_held(1);
  // Gives the other callers time to join the held renewal. One that comes later still finds the
  // renewed session and returns the same token.
  std::this_thread::sleep_for(100ms);
  services.cognito().release();
  std::set<std::string> tokens;
  for (auto& call : calls) tokens.insert(call.get().value());
  EXPECT_EQ(tokens, std::set<std::string>{get_session(*auth)->access_token});
  EXPECT_EQ(refresh_requests(), 1u);
}

TEST_F(SessionFreshness, SignOutDuringARenewalWins) {
  set_session(*auth, session_expiring_in(0));
  hold_next_renewal();
  auto call = std::async(std::launch::async, [this] { return ensure_fresh_session(*auth); });
  wait_until_held(1);
  // sign_out must not wait for the renewal: the reply is released only after it returns.
  sign_out(*auth);
  services.cognito().release();
  EXPECT_EQ(call.get().error(), "Not signed in");
  EXPECT_FALSE(get_session(*auth));
  EXPECT_FALSE(std::filesystem::exists(session_file_path(*auth)));
}

TEST_F(SessionFreshness, ANewSignInDuringARenewalIsNotOverwritten) {
  set_session(*auth, session_expiring_in(0));
  hold_next_renewal();
  auto call = std::async(std::launch::async, [this] { return ensure_fresh_session(*auth); });
  wait_until_held(1);
  auto newer = session_expiring_in(3'600'000);
  set_session(*auth, newer);
  services.cognito().release();
  // The waiting caller gets the token of the session now stored, not the one its own renewal
  // fetched. That session has an hour left, so no second renewal is due.
  EXPECT_EQ(call.get().value(), newer.access_token);
  EXPECT_EQ(get_session(*auth), newer);
  EXPECT_EQ(get_session(*make_auth(services.settings(), dir.path(), nullptr, &clock)), newer);
}

}  // namespace
}  // namespace corvamote::accounts
