#include "accounts/google_sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <mutex>

#include "auth_test_support.h"
#include "core/url.h"
#include "platform/fake/fake_shell.h"
#include "support/account_stand_ins.h"

namespace corvamote::accounts {
namespace {

using namespace std::chrono_literals;
using testing::AccountStandIns;
using testing::identity_token;
using testing::kFederatedClientId;
using testing::kGoogleClientId;
using testing::make_auth;
using testing::TempDir;

constexpr const char* kExchangePath = "/account/oauth/google/desktop-exchange";

std::map<std::string, std::string> query_of(const std::string& address) {
  return url::last_values(url::form_urldecode(url::parse(address).value().query.value_or("")));
}

uint16_t port_of(const std::string& address) { return url::parse(address).value().port.value(); }

// A TCP connection to the listener that sends what it is given, if anything.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class GoogleSignIn : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& b : browsers) {
      if (b.valid()) b.wait();
    }
  }

  // What the browser does once the sign-in opens Google's page: `act` runs
  // on a thread of its own with the authorization address.
  void browser(std::function<void(const std::string&)> act) {
    shell.on_open_url = [this, act](const std::string& address) {
      browsers.push_back(std::async(std::launch::async, act, address));
    };
  }
  // Google's answer to the authorization address: the redirect to the listener.
  std::string redirect_from_google(const std::string& address) {
    auto reply = client.send({"GET", address}).value();
    EXPECT_EQ(reply.status, 302);
    return std::string(reply.header("Location").value_or(""));
  }
  // The user signs in at Google and the browser follows the redirect.
  void user_completes_sign_in() {
    browser([this](const std::string& address) { (void)client.send({"GET", redirect_from_google(address)}); });
  }
  // The browser comes back with this query instead; RIGHT stands for the
  // attempt's state.
  void browser_returns(std::string query) {
    browser([this, query](const std::string& address) mutable {
      const std::string state = query_of(address).at("state");
      for (size_t at; (at = query.find("RIGHT")) != std::string::npos;) query.replace(at, 5, state);
      (void)client.send({"GET", "http://127.0.0.1:" + std::to_string(port_of(query_of(address).at("redirect_uri"))) +
                                    "/oauth2redirect?" + query});
    });
  }
  Result<AccountSnapshot> sign_in(std::chrono::milliseconds wait = 180s) {
    return google_sign_in(shell, *auth, {.wait_for_browser = wait});
  }

  AccountStandIns services{{.google = true}};
  TempDir dir;
  std::shared_ptr<AuthState> auth = make_auth(services.settings(), dir.path());
  platform::fake::FakeShell shell;
  http::HttpClient client = http::HttpClient::create({.timeout = 20s}).value();
  std::vector<std::future<void>> browsers;
};

TEST_F(GoogleSignIn, SignsInThroughTheBrowserAndTheLoopbackRedirect) {
  std::mutex mutex;
  long icon_status = 0;
  std::optional<http::Response> page;
  browser([&](const std::string& address) {
    const std::string location = redirect_from_google(address);
    // Browsers ask for the site icon first; it must not end the sign-in.
    auto icon = client.send({"GET", "http://127.0.0.1:" + std::to_string(port_of(location)) + "/favicon.ico"});
    auto reply = client.send({"GET", location});
    std::lock_guard lock(mutex);
    icon_status = icon.value().status;
    page = reply.value();
  });
  auto snapshot = sign_in();
  for (auto& b : browsers) b.get();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(snapshot->signed_in);
  EXPECT_EQ(icon_status, 404);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(std::string(page->header("Content-Type").value_or("")), "text/html; charset=utf-8");
  EXPECT_EQ(google_loopback_reply.size(), 265u);
  EXPECT_EQ(page->body, google_loopback_reply.substr(google_loopback_reply.find("<!doctype")));

  // The authorization address: nine pairs in order, the nonce hashed.
  ASSERT_EQ(shell.opened_urls.size(), 1u);
  const std::string address = shell.opened_urls[0];
  const std::string query = url::parse(address)->query.value();
  const auto params = query_of(address);
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port_of(params.at("redirect_uri"))) +
                                   "/oauth2redirect";
  EXPECT_EQ(query, "client_id=" + url::form_urlencode({{"", kGoogleClientId}}).substr(1) +
                       "&redirect_uri=" + url::form_urlencode({{"", redirect_uri}}).substr(1) +
                       "&response_type=code&scope=openid+email+profile&nonce=" + params.at("nonce") +
                       "&state=" + params.at("state") + "&code_challenge=" + params.at("code_challenge") +
                       "&code_challenge_method=S256&prompt=select_account");
  EXPECT_EQ(params.at("nonce").size(), 64u);
  EXPECT_EQ(params.at("state").size(), 22u);
  EXPECT_EQ(params.at("code_challenge").size(), 43u);

  // The exchange: the code, the verifier and the very same redirect URI.
  auto requests = services.maker().requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kExchangePath);
  auto names = requests[0].header_names();
  auto position = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(position("X-Corvamote-Client"), position("Content-Type"));
  EXPECT_EQ(requests[0].header("X-Corvamote-Client"), "windows");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("X-Corvamote-Account-Authorization"), "");
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(requests[0].body, R"({"code":")" + body.at("code").get<std::string>() + R"(","code_verifier":")" +
                                  body.at("code_verifier").get<std::string>() + R"(","redirect_uri":")" + redirect_uri +
                                  "\"}");
  EXPECT_EQ(pkce_challenge(body.at("code_verifier").get<std::string>()), params.at("code_challenge"));

  // The pool now knows the Google user; the session is the federated client's.
  auto session = get_session(*auth).value();
  EXPECT_EQ(session.client_id, kFederatedClientId);
  EXPECT_EQ(session.email, "google.user@example.com");
  EXPECT_EQ(services.cognito().control("GET", "/__control/users"), nlohmann::json::array({"google.johndoe"}));
  EXPECT_EQ(get_session(*make_auth(services.settings(), dir.path())), session);
}

// A redirect that carries this attempt's state ends the sign-in, with the
// error Google or the user gave when there is one.
TEST_F(GoogleSignIn, ARedirectWithThisAttemptsStateEndsTheSignIn) {
  struct Case {
    const char* query;
    const char* result;
  };
  const Case cases[] = {
      {"error=access_denied&state=RIGHT", "Google sign-in failed: access_denied"},
      {"error=&state=RIGHT&code=x", "Google sign-in failed: "},
      {"error=a+b%21&state=RIGHT", "Google sign-in failed: a b!"},
      {"state=RIGHT", "Missing Google auth code"},
      // Last state wins, and the empty code goes to the exchange (which Google refuses).
      {"state=WRONG&state=RIGHT&code=", "Google rejected the code"},
  };
  for (const auto& c : cases) {
    browser_returns(c.query);
    auto result = sign_in();
    EXPECT_EQ(result ? "signed in" : result.error(), c.result) << c.query;
  }
  EXPECT_FALSE(get_session(*auth));
  // Only the last case reached the exchange.
  EXPECT_EQ(services.maker().requests().size(), 1u);
}

// A request to the redirect path without this attempt's state (a stale tab of
// an earlier attempt, another local program) is told so and changes nothing:
// the browser's real redirect that follows it signs in.
TEST_F(GoogleSignIn, AStrayRedirectGetsAnErrorPageAndTheSignInGoesOn) {
  const char* const strays[] = {
      "state=WRONG&code=x",
      "error=access_denied&state=WRONG",
      "error=access_denied",
      "code=x",
      "state=RIGHT&state=WRONG&code=x",
      "state=RIGHTX&code=x",
      "",
  };
  for (const char* query : strays) {
    SCOPED_TRACE(query);
    std::optional<http::Response> stray, page;
    browser([&](const std::string& address) {
      const std::string location = redirect_from_google(address);
      std::string stray_query = query;
      const std::string state = query_of(address).at("state");
      for (size_t at; (at = stray_query.find("RIGHT")) != std::string::npos;) stray_query.replace(at, 5, state);
      stray = client.send({"GET", "http://127.0.0.1:" + std::to_string(port_of(location)) + "/oauth2redirect?" +
                                      stray_query}).value();
      page = client.send({"GET", location}).value();
    });
    auto snapshot = sign_in(20s);
    for (auto& b : browsers) b.get();
    browsers.clear();
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    EXPECT_TRUE(snapshot->signed_in);
    ASSERT_TRUE(stray && page);
    EXPECT_EQ(stray->status, 400);
    EXPECT_EQ(std::string(stray->header("Content-Type").value_or("")), "text/html; charset=utf-8");
    EXPECT_NE(stray->body.find("This link is not the current sign-in"), std::string::npos) << stray->body;
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, google_loopback_reply.substr(google_loopback_reply.find("<!doctype")));
  }
  // Each sign-in exchanged one code: the real one.
  auto requests = services.maker().requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == kExchangePath; }),
            static_cast<long>(std::size(strays)));
}

TEST_F(GoogleSignIn, AStateIsComparedAfterDecodingAndByEveryByte) {
  browser([this](const std::string& address) {
    std::string state = query_of(address).at("state");
    std::string escaped;
    for (unsigned char c : state) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
    auto location = redirect_from_google(address);
    auto at = location.find("state=");
    (void)client.send({"GET", location.substr(0, at) + "state=" + escaped});
  });
  EXPECT_TRUE(sign_in().ok());

  long almost_status = 0;
  browser([this, &almost_status](const std::string& address) {
    // The same state with the case of one letter changed is another state;
    // the unchanged one that follows is this attempt's.
    const auto location = redirect_from_google(address);
    auto almost = location;
    auto at = almost.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", almost.find("state=") + 6);
    almost[at] = static_cast<char>(almost[at] ^ 0x20);
    almost_status = client.send({"GET", almost}).value().status;
    (void)client.send({"GET", location});
  });
  auto snapshot = sign_in(20s);
  for (auto& b : browsers) b.get();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_EQ(almost_status, 400);
  // One code exchanged per sign-in: the right state's.
  auto requests = services.maker().requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == kExchangePath; }), 2);
}

TEST_F(GoogleSignIn, ConnectionsThatSendNothingHoldNothingUp) {
  browser([this](const std::string& address) {
    const uint16_t port = port_of(query_of(address).at("redirect_uri"));
    int idle = connect_to(port);     // a pre-connection that never speaks
    int closed = connect_to(port);   // one that goes away without a word
    ::close(closed);
    (void)client.send({"GET", redirect_from_google(address)});
    ::close(idle);
  });
  auto snapshot = sign_in(90s);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
}

TEST_F(GoogleSignIn, IdleConnectionsGiveWayToTheBrowsersRedirect) {
  std::vector<int> idle;
  browser([&](const std::string& address) {
    const uint16_t port = port_of(query_of(address).at("redirect_uri"));
    // More silent connections than the listener keeps at once, all before the browser's own.
    for (int i = 0; i < 40; ++i) idle.push_back(connect_to(port));
    (void)client.send({"GET", redirect_from_google(address)});
  });
  auto snapshot = sign_in(90s);
  for (auto& b : browsers) b.get();
  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_TRUE(snapshot->signed_in);
}

TEST_F(GoogleSignIn, ABrowserThatNeverComesBackTimesOut) {
  std::string address;
  shell.on_open_url = [&](const std::string& a) { address = a; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sign_in(300ms).error(), "Google sign-in timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // a net, with room for a busy machine
  EXPECT_EQ(connect_to(port_of(query_of(address).at("redirect_uri"))), -1);

  // A connection that never finishes its request does not stretch the wait.
  browser([](const std::string& a) {
    int fd = connect_to(port_of(query_of(a).at("redirect_uri")));
    (void)::send(fd, "GET /oauth2redirect?state=", 26, MSG_NOSIGNAL);
    std::this_thread::sleep_for(1s);
    ::close(fd);
  });
  EXPECT_EQ(sign_in(300ms).error(), "Google sign-in timed out.");
}

TEST_F(GoogleSignIn, ExchangeFailuresHaveTheirTexts) {
  struct Case {
    nlohmann::json reply;
    std::string result;
    bool text_follows = false;  // the HTTP client's own description comes after
  };
  const Case cases[] = {
      {{{"status", 400}, {"json", {{"message", "m"}, {"error", "e"}}}}, "m"},
      {{{"status", 400}, {"json", {{"message", nullptr}, {"error", "e"}}}}, "Google token exchange failed"},
      {{{"status", 400}, {"json", {{"error", "e"}}}}, "e"},
      {{{"status", 400}, {"json", {{"message", ""}}}}, ""},
      // A long message: its first 300 characters.
      {{{"status", 400}, {"json", {{"message", std::string(100'000, 'm')}}}}, std::string(300, 'm') + "\xE2\x80\xA6"},
      {{{"status", 502}, {"json", nlohmann::json::object()}}, "Google token exchange failed"},
      {{{"status", 502}, {"body", "<html>Bad gateway</html>"}}, "Invalid Google token response"},
      {{{"status", 200}, {"body", "<html>OK</html>"}}, "Invalid Google token response"},
      {{{"status", 200}, {"json", nlohmann::json::object()}}, "Google response missing id_token"},
      {{{"status", 200}, {"json", {{"id_token", 5}}}}, "Google response missing id_token"},
      {{{"status", 200}, {"json", {{"id_token", "no-dots"}}}}, "Invalid JWT"},
      {{{"status", 200}, {"json", {{"id_token", identity_token({{"sub", 5}})}}}}, "Google token missing subject"},
      {{{"hangUp", true}}, "Google token exchange failed: ", true},
  };
  for (const auto& c : cases) {
    auto entry = c.reply;
    entry["match"] = {{"path", kExchangePath}};
    services.maker().script(entry);
    user_completes_sign_in();
    auto result = sign_in();
    ASSERT_FALSE(result.ok());
    if (c.text_follows) {
      EXPECT_TRUE(result.error().starts_with(c.result) && result.error().size() > c.result.size()) << result.error();
    } else {
      EXPECT_EQ(result.error(), c.result) << c.reply.dump();
    }
  }
  EXPECT_FALSE(get_session(*auth));
}

TEST_F(GoogleSignIn, AFailingAccountCheckAfterTheSignInKeepsTheSession) {
  services.maker().script({{"match", {{"path", "/account/me"}}}, {"status", 500}, {"body", "oops"}});
  user_completes_sign_in();
  EXPECT_EQ(sign_in().error(), "Account check failed (500 Internal Server Error): oops");
  EXPECT_TRUE(get_session(*make_auth(services.settings(), dir.path())));
}

TEST_F(GoogleSignIn, ANewSessionThatCannotBeRenewedGivesTheSignedOutSnapshot) {
  services.cognito().control("POST", "/__control/options", {{"expiresIn", 30}, {"omitRefreshToken", true}});
  user_completes_sign_in();
  auto snapshot = sign_in();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  EXPECT_FALSE(snapshot->signed_in);
  EXPECT_TRUE(get_session(*auth));
  EXPECT_EQ(services.maker().requests().size(), 1u);  // the exchange only
}

TEST_F(GoogleSignIn, TheBrowserOrTheEndpointFailingEndsTheSignIn) {
  shell.open_url_error = "no browser available";
  EXPECT_EQ(sign_in().error(), "No web browser could be opened to sign in with Google (no browser available).");

  BuildSettings settings = services.settings();
  settings.google_auth_endpoint = "not a url";
  auth = make_auth(settings, dir.path());
  EXPECT_EQ(sign_in().error(), "relative URL without a base");
  EXPECT_FALSE(get_session(*auth));
}

}  // namespace
}  // namespace corvamote::accounts