/*
 * Follows an Apple sign-in from the page opened in the browser to the session it leaves. Starting
 * one stores a pending attempt in the shared AuthState and puts its state and nonce in the opened
 * address, where the tests read them back. A callback link then goes to on_deep_link_urls, which
 * works through tasks on the runner and reports with an auth-updated or auth-error event. An
 * attempt must be started before its callback is delivered, and the runner must be idle before the
 * events are read.
 */
#include "accounts/apple_sign_in.h"

#include <gtest/gtest.h>

#include "accounts/account_snapshot.h"
#include "accounts/auth_test_support.h"
#include "app/apple_sign_in_link.h"
#include "core/json_writer.h"
#include "core/url.h"
#include "platform/fake/fake_shell.h"
#include "support/account_stand_ins.h"

namespace corvamote::app {
namespace {

using testing::AccountStandIns;
using testing::identity_token;
using testing::kFederatedClientId;
using testing::make_auth;
using testing::TempDir;

// The two values a callback has to bring back, as they stand in the opened address. The nonce here
// is the SHA-256 of the raw one that AuthState keeps.
struct Attempt {
  std::string state;
  std::string nonce;
};

class AppleSignIn : public ::testing::Test {
 protected:
  Attempt start() {
    EXPECT_TRUE(accounts::start_apple_sign_in(shell, *auth).ok());
    // Takes the latest address, so a test can start several attempts in a row and hold on to the
    // values of each.
    auto params = url::last_values(url::form_urldecode(url::parse(shell.opened_urls.back())->query.value()));
    return {params.at("state"), params.at("nonce")};
  }
  // Apple's identity token for this attempt.
  static std::string token_for(const Attempt& attempt, nlohmann::json sub = "apple-sub-1") {
    // The subject is a JSON value rather than a string so that a test can pass one of the wrong
    // type, such as the number 42.
    return identity_token({{"sub", sub}, {"nonce", attempt.nonce}, {"email", "apple.user@example.com"}});
  }
  static std::string callback(const Attempt& attempt) {
    return "varidavezove://apple-callback#state=" + attempt.state + "&id_token=" + token_for(attempt);
  }
  // Delivers a deep-link event and waits for the tasks it started.
  void deliver(const std::string& payload) {
    on_deep_link_urls(shell, auth, tasks, payload);
    tasks.wait_idle();
  }
  void deliver_link(const std::string& link) { deliver(nlohmann::json::array({link}).dump()); }
  std::vector<std::string> event_log() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) out.push_back(e.name + " " + e.payload_json);
    return out;
  }
  std::string last_error() {
    // The payload is a JSON string, so parsing removes its quotes and escapes. If the last event
    // is of another kind, the fixed text makes the comparison fail readably.
    auto events = shell.events();
    if (events.empty() || events.back().name != "auth-error") return "no auth-error";
    return nlohmann::json::parse(events.back().payload_json).get<std::string>();
  }
  bool attempt_pending() {
    // The callback tasks take the attempt on the runner, so the field is read under its mutex.
    std::lock_guard lock(auth->pending_apple_mutex);
    return auth->pending_apple_sign_in.has_value();
  }

  AccountStandIns services;
  TempDir dir;
  std::shared_ptr<accounts::AuthState> auth = make_auth(services.settings(), dir.path());
  platform::fake::FakeShell shell;
  std::shared_ptr<platform::fake::FakeWindow> main = shell.add_window("main", /*visible=*/false);
  // Declared last and so destroyed first, before the shell and the AuthState that its tasks work
  // on.
  TaskRunner tasks;
};

TEST_F(AppleSignIn, StartOpensApplesPageWithSixPairsAndKeepsTheAttempt) {
  auto attempt = start();
  // The query is compared as a whole, which fixes the order of the pairs and the escaping of the
  // redirect address too.
  EXPECT_EQ(url::parse(shell.opened_urls.back())->query.value(),
            "client_id=com.corvamote.test.signin&redirect_uri=https%3A%2F%2Fcorvamote.test%2Flogin%2F"
            "&response_type=id_token&response_mode=fragment&nonce=" +
                attempt.nonce + "&state=" + attempt.state);
  EXPECT_TRUE(shell.opened_urls.back().starts_with("https://appleid.apple.test/auth/authorize?"));
  // The prefix win_ takes 4 characters and leaves 22, the length of a random_url_token of 16
  // bytes.
  EXPECT_EQ(attempt.state.size(), 26u);
  EXPECT_TRUE(attempt.state.starts_with("win_"));
  EXPECT_EQ(attempt.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(attempt.nonce.size(), 64u);
  ASSERT_TRUE(attempt_pending());
  // Only the hash travels through the browser; the raw nonce stays in the pending attempt.
  EXPECT_EQ(accounts::sha256_hex(auth->pending_apple_sign_in->raw_nonce), attempt.nonce);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(AppleSignIn, ABrowserThatCannotOpenFailsTheStartButKeepsTheAttempt) {
  shell.open_url_error = "no handler for https";
  EXPECT_EQ(accounts::start_apple_sign_in(shell, *auth).error(), "No web browser could be opened to sign in with Apple (no handler for https).");
  // The attempt is stored before the browser is asked to open, and a failure there does not take
  // it back.
  EXPECT_TRUE(attempt_pending());
}

TEST_F(AppleSignIn, TheCallbackLinkSignsInAndBringsThePopoverUp) {
  auto attempt = start();
  deliver_link(callback(attempt));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u) << event_log()[0];
  EXPECT_EQ(events[0].name, "auth-updated");
  auto snapshot = nlohmann::json::parse(events[0].payload_json);
  EXPECT_EQ(snapshot.at("signed_in"), true);
  // The order matters: the popover is moved into place while still hidden, then shown, then
  // focused.
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"move 1546,446", "show", "focus"}));
  auto session = accounts::get_session(*auth).value();
  EXPECT_EQ(session.client_id, kFederatedClientId);
  EXPECT_EQ(session.email, "apple.user@example.com");
  // The user name is "apple." followed by the token's subject, which here itself begins with
  // apple.
  EXPECT_EQ(services.cognito().control("GET", "/__control/users"), nlohmann::json::array({"apple.apple-sub-1"}));
  EXPECT_FALSE(attempt_pending());
}

TEST_F(AppleSignIn, OtherLinksAndMalformedPayloadsAreIgnored) {
  auto attempt = start();
  const std::string good = callback(attempt);
  // The first four differ from the expected prefix in scheme, in the case of the host, in the
  // missing slashes or in the host itself. The next four show that a payload is dropped whole: a
  // good link does not count when another element is no URL or no string, or when text follows the
  // array.
  const std::string payloads[] = {
      nlohmann::json::array({"https://example.com/#state=" + attempt.state}).dump(),
      nlohmann::json::array({"varidavezove://APPLE-CALLBACK#state=" + attempt.state}).dump(),
      nlohmann::json::array({"varidavezove:apple-callback#state=" + attempt.state}).dump(),
      nlohmann::json::array({"varidavezove://other#state=" + attempt.state}).dump(),
      nlohmann::json::array({good, "not a url"}).dump(),
      nlohmann::json::array({good, "http://[::1/"}).dump(),
      "[" + nlohmann::json(good).dump() + ", 5]",
      "[" + nlohmann::json(good).dump() + "] trailing",
      nlohmann::json({{"url", good}}).dump(),
      "not json",
  };
  for (const auto& payload : payloads) deliver(payload);
  EXPECT_TRUE(shell.events().empty()) << event_log()[0];
  EXPECT_TRUE(attempt_pending());
  // Ignored means that nothing was sent either, not just that no event came out.
  EXPECT_TRUE(services.cognito().requests().empty());
}

TEST_F(AppleSignIn, TheSchemeMayBeInCapitalsAndTheLinkMayGoOnAfterThePrefix) {
  auto attempt = start();
  // Leading spaces and a scheme in capitals are accepted, although a host in capitals is not.
  deliver_link("  VARIDAVEZOVE://apple-callback#state=" + attempt.state + "&id_token=" + token_for(attempt));
  EXPECT_EQ(shell.events().back().name, "auth-updated");
  attempt = start();
  // Only the beginning of the link is compared, so a longer host, a path and a query all pass. The
  // pairs come from the fragment, where a repeated state and an unknown pair do no harm.
  deliver_link("varidavezove://apple-callbackish/path?ignored=1#state=" + attempt.state + "&state=" + attempt.state +
               "&id_token=" + token_for(attempt) + "&other=x");
  EXPECT_EQ(shell.events().back().name, "auth-updated");
  EXPECT_EQ(shell.events().size(), 2u);
}

TEST_F(AppleSignIn, ACancelledSignInKeepsTheAttemptForTheRealAnswer) {
  auto attempt = start();
  // The error is handled before the state is compared, or this state would give a mismatch and use
  // up the attempt. The text is form-decoded: the plus becomes a space and %21 an exclamation
  // mark.
  deliver_link("varidavezove://apple-callback#error=user_cancelled+it%21&state=whatever");
  EXPECT_EQ(last_error(), "Apple sign-in cancelled or failed: user_cancelled it!");
  EXPECT_TRUE(attempt_pending());
  deliver_link(callback(attempt));
  EXPECT_EQ(shell.events().back().name, "auth-updated");
}

TEST_F(AppleSignIn, EachAttemptIsUsedUpByItsFirstAnswer) {
  auto first = start();
  // This replaces the first attempt, as only one is kept. The first callback then fails on its
  // state but still uses up the second attempt, so the second callback finds none.
  auto second = start();
  deliver_link(callback(first));
  EXPECT_EQ(last_error(), "Apple sign-in state mismatch");
  deliver_link(callback(second));
  EXPECT_EQ(last_error(), "No active Apple sign-in attempt");

  // Pairs in the query instead of the fragment do not count.
  auto third = start();
  deliver_link("varidavezove://apple-callback?state=" + third.state + "&id_token=" + token_for(third));
  EXPECT_EQ(last_error(), "Apple sign-in state mismatch");
  EXPECT_FALSE(attempt_pending());
  EXPECT_FALSE(accounts::get_session(*auth));
}

TEST_F(AppleSignIn, FailuresAfterTheStateCheckEachHaveTheirText) {
  struct Case {
    // A function rather than a string, because the state it must contain exists only once the
    // attempt has been started.
    std::function<std::string(const Attempt&)> fragment;
    std::string message;
  };
  // An empty token counts as missing. The last row's token has no nonce; it passes the local
  // checks and the sign-in is then refused, with the same text as for a wrong password.
  const Case cases[] = {
      {[](const Attempt& a) { return "state=" + a.state; }, "Missing Apple identity token"},
      {[](const Attempt& a) { return "state=" + a.state + "&id_token="; }, "Missing Apple identity token"},
      {[](const Attempt& a) { return "state=" + a.state + "&id_token=nodots"; }, "Invalid JWT"},
      {[](const Attempt& a) { return "state=" + a.state + "&id_token=" + token_for(a, 42); },
       "Apple token missing subject"},
      {[](const Attempt& a) { return "state=" + a.state + "&id_token=" + identity_token({{"sub", "x"}}); },
       "Incorrect email or password."},
  };
  for (const auto& c : cases) {
    auto attempt = start();
    deliver_link("varidavezove://apple-callback#" + c.fragment(attempt));
    EXPECT_EQ(last_error(), c.message);
    EXPECT_FALSE(attempt_pending());
  }
  EXPECT_FALSE(accounts::get_session(*auth));
  EXPECT_TRUE(main->operations().empty());
}

TEST_F(AppleSignIn, ASnapshotFailureIsReportedButTheSessionStays) {
  // Only the account check fails. The session has been saved by then, which the AuthState newly
  // made from the same folder shows below.
  services.maker().script({{"match", {{"path", "/account/me"}}}, {"status", 500}, {"body", "down"}});
  deliver_link(callback(start()));
  EXPECT_EQ(last_error(), "Account check failed (500 Internal Server Error): down");
  EXPECT_TRUE(accounts::get_session(*make_auth(services.settings(), dir.path())));
  EXPECT_TRUE(main->operations().empty());
}

TEST_F(AppleSignIn, TwoCallbacksInOnePayloadRaceForTheOneAttempt) {
  auto attempt = start();
  deliver(nlohmann::json::array({callback(attempt), callback(attempt)}).dump());
  // Whichever task takes the attempt first signs in and the other finds none. Their events may
  // come in either order, so the names are compared as a multiset.
  std::multiset<std::string> names;
  for (const auto& e : shell.events()) names.insert(e.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"auth-error", "auth-updated"}));
  for (const auto& e : shell.events()) {
    if (e.name == "auth-error") {
      EXPECT_EQ(e.payload_json, json::quote("No active Apple sign-in attempt"));
    }
  }
}

TEST_F(AppleSignIn, SignOutForgetsThePendingAttempt) {
  auto attempt = start();
  // Drops the pending attempt along with the session, so a late callback cannot sign the user in
  // again.
  accounts::sign_out(*auth);
  deliver_link(callback(attempt));
  EXPECT_EQ(last_error(), "No active Apple sign-in attempt");
}

TEST_F(AppleSignIn, WithoutThePopoverOnlyTheEventGoesOut) {
  // This shell has no main window. The attempt lives in auth and not in a shell, so it can be
  // started through one shell and answered through another.
  platform::fake::FakeShell bare;
  auto attempt = start();
  on_deep_link_urls(bare, auth, tasks, nlohmann::json::array({callback(attempt)}).dump());
  tasks.wait_idle();
  ASSERT_EQ(bare.events().size(), 1u);
  EXPECT_EQ(bare.events()[0].name, "auth-updated");
}

}  // namespace
}  // namespace corvamote::app
