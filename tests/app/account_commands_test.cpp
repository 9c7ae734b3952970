// The account commands and the deep-link subscription, driven through the
// application's start-up and dispatcher against the stand-in services.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "accounts/auth_test_support.h"
#include "accounts/email_sign_in.h"
#include "app/app.h"
#include "core/task_runner.h"
#include "core/url.h"
#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/fake_process_list.h"
#include "platform/fake/fake_shell.h"
#include "support/account_stand_ins.h"

namespace corvamote::app {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeShellHost;
using testing::AccountStandIns;
using testing::identity_token;
using testing::TempDir;

// The tests paste this into JSON by plain concatenation, so it must not contain a quote or a
// backslash.
constexpr const char* kPassword = "s3cret-Pass!";
constexpr const char* kSignedOut = R"({"signed_in":false,"account_id":null,"email":null,"display_name":null,"teams":[]})";

// Each test hands run_app a script that plays the page: it calls commands by name and ends the run
// with shell.exit(0), whose code run() returns. The data folder is new for each test, so no
// session file carries over.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    services_set.cognito().control("POST", "/__control/users",
                                   {{"username", accounts::cognito_user_name("pat@example.com")}, {"password", kPassword}});
    // The browser: Google's page redirects straight back to the listener.
    host.shell.on_open_url = [this](const std::string& address) {
      // Other addresses, such as Apple's page, are not followed; the Apple test delivers the
      // callback link itself.
      if (address.starts_with(services_set.google().url())) {
        // The redirect ends at the listener of the sign-in that is opening this address. Waiting
        // for the requests here could hold up the very code that has to answer them, so they run
        // on another thread.
        browsers.push_back(std::async(std::launch::async, [this, address] {
          auto reply = client.send({"GET", address}).value();
          (void)client.send({"GET", std::string(reply.header("Location").value())});
        }));
      }
    };
  }
  void TearDown() override {
    // The stop request has to come first: the meeting watcher stays on the runner until shutdown,
    // and wait_idle would not return while it runs. The browser threads are waited for as well,
    // because they use this fixture's client.
    services.shutdown.request_stop();
    tasks.wait_idle();
    for (auto& b : browsers) {
      if (b.valid()) b.wait();
    }
    ::unsetenv("XDG_DATA_HOME");
  }

  // Returns the application's exit code. Only the Platform is local to the run; host and services
  // belong to the fixture and can still be examined afterwards.
  int run_app(std::function<void(FakeShellHost&)> script) {
    host.script = std::move(script);
    Platform platform{host, services, [] { return build_shell_config({}); }};
    return run(platform);
  }
  std::filesystem::path session_file() const { return dir.path() / "Corvamote" / "session.json"; }
  std::string apple_callback(const std::string& authorization_address) {
    // Plays Apple's part: the state and nonce come from the address the application opened and go
    // back in the callback's fragment, the nonce inside the identity token. Values made up here
    // would not match the pending attempt.
    auto params = url::last_values(url::form_urldecode(url::parse(authorization_address)->query.value()));
    return "varidavezove://apple-callback#state=" + params.at("state") +
           "&id_token=" + identity_token({{"sub", "apple-1"}, {"nonce", params.at("nonce")}});
  }

  TempDir dir;
  AccountStandIns services_set{{.google = true}};
  FakeShellHost host;
  TaskRunner tasks;
  platform::fake::FakeCaptureBackend capture{system_clock()};
  platform::fake::FakeProcessList processes;
  // Built from tasks, services_set, capture and processes, so it must be declared after them; it
  // is then also destroyed before them.
  Services services{tasks, system_clock(), services_set.settings(), capture, processes};
  http::HttpClient client = http::HttpClient::create({.timeout = 20s}).value();
  std::vector<std::future<void>> browsers;
};

// One run covers the whole life of a session. The Google sign-in comes after the sign-out, so its
// signed_in value cannot be left over from the email sign-in.
TEST_F(AccountCommands, SignInSnapshotAndSignOutThroughTheDispatcher) {
  EXPECT_EQ(run_app([&](FakeShellHost& h) {
              auto reply = h.call("get_account_snapshot");
              EXPECT_TRUE(reply.ok);
              EXPECT_EQ(reply.body, kSignedOut);

              reply = h.call("sign_in_email", R"({"email":"Pat@Example.com","password":"wrong"})");
              EXPECT_FALSE(reply.ok);
              EXPECT_EQ(reply.body, "Incorrect email or password.");

              reply = h.call("sign_in_email", std::string(R"({"email":"Pat@Example.com","password":")") + kPassword +
                                                  "\"}");
              ASSERT_TRUE(reply.ok) << reply.body;
              EXPECT_TRUE(reply.body.starts_with(R"({"signed_in":true,"account_id":"acct-)")) << reply.body;
              EXPECT_TRUE(std::filesystem::exists(session_file()));

              reply = h.call("get_account_snapshot");
              EXPECT_TRUE(reply.ok);
              EXPECT_TRUE(reply.body.starts_with(R"({"signed_in":true,)")) << reply.body;

              reply = h.call("sign_out");
              EXPECT_TRUE(reply.ok);
              EXPECT_EQ(reply.body, "null");
              EXPECT_FALSE(std::filesystem::exists(session_file()));
              EXPECT_EQ(h.call("get_account_snapshot").body, kSignedOut);

              reply = h.call("sign_in_google");
              ASSERT_TRUE(reply.ok) << reply.body;
              EXPECT_TRUE(reply.body.starts_with(R"({"signed_in":true,)")) << reply.body;
              h.shell.exit(0);
            }),
            0);
}

TEST_F(AccountCommands, AnAppleCallbackLinkReachesTheRunningApplication) {
  EXPECT_EQ(run_app([&](FakeShellHost& h) {
              auto reply = h.call("start_apple_sign_in");
              EXPECT_TRUE(reply.ok);
              EXPECT_EQ(reply.body, "null");
              ASSERT_EQ(h.shell.opened_urls.size(), 1u);
              auto main = h.shell.fake_window("main");
              // Hidden first, so that the visible window at the end can only be the callback's
              // doing.
              ASSERT_TRUE(main->hide());

              // Start-up may already have emitted events, so the wait counts from here: one for
              // the link emitted below and one for the auth-updated that answers it.
              const size_t before = h.shell.events().size();
              h.shell.emit("deep-link://new-url", nlohmann::json::array({apple_callback(h.shell.opened_urls[0])}).dump());
              ASSERT_TRUE(h.shell.wait_for_events(before + 2, 20s));
              // The completion task focuses the popover after its event (the
              // runtime never idles: the meeting watcher runs on it too).
              for (int i = 0; i < 20000 && !main->focused(); ++i) std::this_thread::sleep_for(1ms);
              auto events = h.shell.events();
              EXPECT_EQ(events.back().name, "auth-updated");
              EXPECT_TRUE(events.back().payload_json.starts_with(R"({"signed_in":true,)"));
              EXPECT_TRUE(main->visible());
              EXPECT_TRUE(main->focused());

              h.shell.open_url_error = "no browser";
              reply = h.call("start_apple_sign_in");
              EXPECT_FALSE(reply.ok);
              EXPECT_EQ(reply.body, "No web browser could be opened to sign in with Apple (no browser).");
              h.shell.exit(0);
            }),
            0);
}

TEST_F(AccountCommands, NoTokenPasswordOrCodeAppearsInAnyOutput) {
  std::string code;
  // Replaces the fixture's handler in order to pick the authorization code out of the redirect
  // before following it.
  host.shell.on_open_url = [&](const std::string& address) {
    browsers.push_back(std::async(std::launch::async, [&, address] {
      auto location = std::string(client.send({"GET", address}).value().header("Location").value());
      code = url::last_values(url::form_urldecode(url::parse(location)->query.value())).at("code");
      (void)client.send({"GET", location});
    }));
  };
  std::vector<std::string> replies;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run_app([&](FakeShellHost& h) {
    replies.push_back(h.call("sign_in_email", std::string(R"({"email":"pat@example.com","password":")") + kPassword +
                                                  "\"}").body);
    replies.push_back(h.call("sign_in_google").body);
    replies.push_back(h.call("get_account_snapshot").body);
    h.shell.exit(0);
  });
  // The code is written on a browser thread, so it may be read only after this wait.
  for (auto& b : browsers) b.wait();
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

  // The application has ended, so the session is loaded afresh from the data folder. It is the
  // Google one, the later of the two sign-ins.
  auto session = accounts::load_auth_state({.settings = services.settings}).value();
  auto stored = accounts::get_session(*session).value();
  std::vector<std::string> secrets{kPassword, stored.access_token, *stored.refresh_token, *stored.id_token};
  // An empty string is found at position 0 of any text, so without this check a code that was not
  // caught would look like a leak below.
  ASSERT_FALSE(code.empty());
  secrets.push_back(code);
  for (const auto& secret : secrets) {
    EXPECT_EQ(output.find(secret), std::string::npos);
    for (const auto& reply : replies) EXPECT_EQ(reply.find(secret), std::string::npos);
    for (const auto& e : host.shell.events()) EXPECT_EQ(e.payload_json.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace corvamote::app
