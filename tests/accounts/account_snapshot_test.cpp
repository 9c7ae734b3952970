#include "accounts/account_snapshot.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth_test_support.h"
#include "support/account_stand_ins.h"

namespace corvamote::accounts {
namespace {

using namespace std::chrono_literals;
using testing::AccountStandIns;
using testing::kEmailClientId;
using testing::make_auth;
using testing::StandInRequest;
using testing::TempDir;

constexpr const char* kSignedOut = R"({"signed_in":false,"account_id":null,"email":null,"display_name":null,"teams":[]})";

class AccountSnapshotTest : public ::testing::Test {
 protected:
  // Stores a session whose access token has ms_left milliseconds to live. The default of 3,600,000
  // is one hour, long enough that no renewal is due; the tests pass 30 or 10 seconds to make one
  // due. Without a refresh token such a session cannot be renewed.
  void sign_in(int64_t ms_left = 3'600'000, bool with_refresh = true) {
    auto tokens = services.issue_tokens("e_user");
    set_session(*auth, StoredSession{tokens.at("AccessToken"),
                                     with_refresh ? std::optional<std::string>(tokens.at("RefreshToken")) : std::nullopt,
                                     std::nullopt, system_clock().unix_millis() + ms_left, "session@example.com",
                                     kEmailClientId});
  }
  // Sets the replies for e_user, the same user sign_in gets its tokens for. The folders object
  // maps a team's id to the reply for that team's folder list.
  void account(const nlohmann::json& me, const nlohmann::json& teams = {{"teams", nlohmann::json::array()}},
               const nlohmann::json& folders = nlohmann::json::object()) {
    services.maker().control("POST", "/__control/accounts",
                             {{"username", "e_user"}, {"me", me}, {"teams", teams}, {"folders", folders}});
  }
  // Gives success and failure as one string, an error with "error: " in front, so a single
  // comparison covers both.
  std::string snapshot_text() {
    auto snapshot = fetch_account_snapshot(*auth);
    return snapshot ? account_snapshot_to_json(*snapshot) : "error: " + snapshot.error();
  }
  // Lists the maker's requests only; those to the sign-in service are not in it.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : services.maker().requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  AccountStandIns services;
  TempDir dir;
  // Declared after services and dir because members are initialised in declaration order and this
  // one uses both.
  std::shared_ptr<AuthState> auth = make_auth(services.settings(), dir.path());
};

TEST_F(AccountSnapshotTest, WithoutAUsableTokenTheSnapshotIsSignedOutAndNothingIsAsked) {
  EXPECT_EQ(snapshot_text(), kSignedOut);

  // With 30 seconds left and no refresh token, the session is neither usable nor renewable. It
  // must still be stored unchanged afterwards.
  sign_in(/*ms_left=*/30'000, /*with_refresh=*/false);
  auto stale = get_session(*auth);
  EXPECT_EQ(snapshot_text(), kSignedOut);
  EXPECT_EQ(get_session(*auth), stale);

  sign_in(/*ms_left=*/30'000);
  // Now there is a refresh token, but the service refuses it. The refusal also gives a signed-out
  // snapshot and leaves the stored session alone.
  services.cognito().script({{"match", {{"target", "AWSCognitoIdentityProviderService.GetTokensFromRefreshToken"}}},
                             {"status", 400},
                             {"headers", {{"x-amzn-errortype", "NotAuthorizedException:"}}},
                             {"json", {{"message", "Refresh Token has been revoked"}}}});
  stale = get_session(*auth);
  EXPECT_EQ(snapshot_text(), kSignedOut);
  EXPECT_EQ(get_session(*auth), stale);
  // The requests are not cleared in between, so this covers all three cases above.
  EXPECT_TRUE(targets().empty());
}

TEST_F(AccountSnapshotTest, ListsTheTeamsAndFoldersTheServiceGives) {
  sign_in();
  // Each entry checks one rule. "REMOVED" drops t2, but t3 stays: its membershipStatus is present,
  // though null, so membership_status is not consulted. A numeric or empty id drops the team. A
  // missing or non-text name becomes "Team", while the empty name of t7 is kept, and "Removed "
  // with its trailing space does not count as removed.
  account({{"accountID", "acct-1"}, {"profile", {{"email", "pat@example.com"}, {"displayName", "Pat"}}}},
          {{"teams",
            {{{"id", "t1"}, {"name", "Alpha"}},
             {{"id", "t2"}, {"name", "Gone"}, {"membershipStatus", "REMOVED"}},
             {{"id", "t3"}, {"name", "Kept"}, {"membershipStatus", nullptr}, {"membership_status", "removed"}},
             {{"id", "t4"}},
             {{"id", 7}, {"name", "numeric id"}},
             {{"id", ""}, {"name", "empty id"}},
             {{"id", "t/5 x"}, {"name", 42}},
             {{"id", "t6"}, {"name", "No folder list"}},
             {{"id", "t7"}, {"name", ""}, {"membership_status", "Removed "}}}}},
          {{"t1",
            {{"folders",
              {{{"id", "f1"}, {"name", "One"}},
               {{"id", "f2"}, {"name", ""}},
               {{"name", "no id"}},
               {{"id", "f3"}, {"name", "Three"}}}}}},
           {"t3", {{"folders", nlohmann::json::array()}}},
           {"t4", {{"folders", "not a list"}}},
           {"t/5 x", {{"folders", {{{"id", "f5"}, {"name", "Five"}}}}}},
           {"t7", {{"folders", {{{"id", "f7"}, {"name", "Seven"}}}}}}});

  // Folders follow a stricter rule than teams: f2 is dropped for its empty name. A folder list
  // that is missing or not an array gives an empty one, and the team stays.
  EXPECT_EQ(snapshot_text(),
            R"({"signed_in":true,"account_id":"acct-1","email":"pat@example.com","display_name":"Pat","teams":[)"
            R"({"id":"t1","name":"Alpha","folders":[{"id":"f1","name":"One"},{"id":"f3","name":"Three"}]},)"
            R"({"id":"t3","name":"Kept","folders":[]},)"
            R"({"id":"t4","name":"Team","folders":[]},)"
            R"({"id":"t/5 x","name":"Team","folders":[{"id":"f5","name":"Five"}]},)"
            R"({"id":"t6","name":"No folder list","folders":[]},)"
            R"({"id":"t7","name":"","folders":[{"id":"f7","name":"Seven"}]}]})");
  // Folder lists are asked for one team after another in list order, and not for the dropped
  // teams. The slash and the space in "t/5 x" arrive percent-encoded.
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /account/me", "GET /team/list", "GET /team/t1/folders",
                                                 "GET /team/t3/folders", "GET /team/t4/folders",
                                                 "GET /team/t%2F5%20x/folders", "GET /team/t6/folders",
                                                 "GET /team/t7/folders"}));
}

TEST_F(AccountSnapshotTest, SendsTheHeadersOfEachRequestInOrder) {
  sign_in();
  account({{"accountID", "a"}}, {{"teams", {{{"id", "t1"}, {"name", "T"}}}}}, {{"t1", {{"folders", nullptr}}}});
  ASSERT_TRUE(fetch_account_snapshot(*auth).ok());
  const std::string bearer = "Bearer " + get_session(*auth)->access_token;
  // Keeps the headers this test is about, in the order they arrived, and leaves out those the HTTP
  // client adds by itself.
  auto ours = [](const StandInRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
      if (name.starts_with("X-Corvamote") || name == "Content-Type") names.push_back(name + ": " + value);
    }
    return names;
  };
  auto requests = services.maker().requests();
  // An ASSERT, because the lines below index the requests and would read past the end if fewer had
  // come.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(ours(requests[0]), (std::vector<std::string>{"Content-Type: application/json",
                                                         "X-Corvamote-Account-Authorization: " + bearer,
                                                         "X-Corvamote-Client: windows",
                                                         "X-Corvamote-App-Version: 3.1.2"}));
  EXPECT_EQ(requests[0].body, "{}");
  // The two GET requests, for the team list and the folders of t1, carry neither a content type,
  // an app version nor a body.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(ours(requests[i]),
              (std::vector<std::string>{"X-Corvamote-Account-Authorization: " + bearer, "X-Corvamote-Client: windows"}));
    EXPECT_EQ(requests[i].body, "");
  }
}

TEST_F(AccountSnapshotTest, ProfileValuesFallBackOrStayAbsent) {
  sign_in();
  struct Case {
    nlohmann::json me;
    std::string expected_start;
  };
  // A missing email, or a profile that is not an object, falls back to the session's address, but
  // an empty email is a value and stays empty. Values of the wrong type, such as 9 or 5, count as
  // absent. A reply that is an array gives no profile values, yet the user is still signed in.
  const Case cases[] = {
      {nlohmann::json::object(),
       R"({"signed_in":true,"account_id":null,"email":"session@example.com","display_name":null,)"},
      {{{"accountID", ""}, {"profile", {{"email", ""}, {"displayName", 5}}}},
       R"({"signed_in":true,"account_id":"","email":"","display_name":null,)"},
      {{{"accountID", 9}, {"profile", "not an object"}},
       R"({"signed_in":true,"account_id":null,"email":"session@example.com","display_name":null,)"},
      {nlohmann::json::array({1}), R"({"signed_in":true,"account_id":null,"email":"session@example.com",)"},
  };
  for (const auto& c : cases) {
    account(c.me);
    // The text after << is evaluated only on failure, and then fetches the snapshot a second time.
    EXPECT_TRUE(snapshot_text().starts_with(c.expected_start)) << c.me.dump() << " gave " << snapshot_text();
  }
}

TEST_F(AccountSnapshotTest, AFailedAccountCheckFailsTheFetch) {
  sign_in();
  struct Case {
    nlohmann::json reply;
    std::string expected;
  };
  // The error carries the status and the reply's text, even when that is empty. A byte that is not
  // valid UTF-8 turns into U+FFFD, and a cut text ends in an ellipsis. The last case fails on the
  // reply's size, so it is reported as a network error without a status.
  const Case cases[] = {
      {{{"status", 401}, {"body", "{\"message\":\"Unauthorized\"}"}},
       R"(error: Account check failed (401 Unauthorized): {"message":"Unauthorized"})"},
      {{{"status", 404}, {"body", ""}}, "error: Account check failed (404 Not Found): "},
      {{{"status", 500}, {"bodyBase64", "YmFkIP8gYnl0ZQ=="}},  // "bad \xFF byte"
       "error: Account check failed (500 Internal Server Error): bad \xEF\xBF\xBD byte"},
      // A long page: its first 300 characters.
      {{{"status", 502}, {"body", std::string(200'000, 'x')}},
       "error: Account check failed (502 Bad Gateway): " + std::string(300, 'x') + "\xE2\x80\xA6"},
      {{{"status", 500}, {"junk", 30'000'000}}, "error: Network error: The server's reply was larger than 1 MiB."},
  };
  for (const auto& c : cases) {
    auto entry = c.reply;
    // Limits the scripted reply to the account check.
    entry["match"] = {{"path", "/account/me"}};
    services.maker().script(entry);
    EXPECT_EQ(snapshot_text(), c.expected);
  }
  // Drops the loop's requests, so the target list below shows this fetch alone. A 200 reply that
  // is not JSON fails the fetch as well, before the team list is asked for.
  services.maker().clear_requests();
  services.maker().script({{"match", {{"path", "/account/me"}}}, {"status", 200}, {"body", "<html>"}});
  auto text = snapshot_text();
  EXPECT_TRUE(text.starts_with("error: error decoding response body: ")) << text;
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /account/me"});
}

TEST_F(AccountSnapshotTest, AnUnreachableServiceIsANetworkError) {
  BuildSettings settings = services.settings();
  // Nothing normally listens on port 1 of the local machine, so connecting fails without leaving
  // it.
  settings.api_base = "http://127.0.0.1:1";
  auth = make_auth(settings, dir.path() / "offline");
  // Has to come after auth is replaced, since it stores the session in the current one.
  sign_in();
  auto text = snapshot_text();
  EXPECT_TRUE(text.starts_with("error: Network error: ")) << text;
}

TEST_F(AccountSnapshotTest, AFailingTeamListOnlyLeavesTheTeamsOut) {
  sign_in();
  account({{"accountID", "a"}}, {{"teams", {{{"id", "t1"}, {"name", "T"}}}}});
  // An error status, a body that is not JSON and a teams value that is not an array. The account
  // does have team t1, so an empty list shows that the scripted reply was the one used.
  for (auto reply : {nlohmann::json{{"status", 500}, {"body", "{}"}}, nlohmann::json{{"status", 200}, {"body", "nope"}},
                     nlohmann::json{{"status", 200}, {"body", R"({"teams":{}})"}}}) {
    reply["match"] = {{"path", "/team/list"}};
    services.maker().script(reply);
    EXPECT_EQ(snapshot_text(), R"({"signed_in":true,"account_id":"a","email":"session@example.com",)"
                               R"("display_name":null,"teams":[]})");
  }
}

TEST_F(AccountSnapshotTest, TwoFetchesOfADueSessionShareOneRenewal) {
  sign_in(/*ms_left=*/10'000);
  const std::string old_token = get_session(*auth)->access_token;
  services.cognito().script({{"match", {{"target", "AWSCognitoIdentityProviderService.GetTokensFromRefreshToken"}}},
                             {"delayMs", 300},
                             {"passThrough", true}});
  auto first = std::async(std::launch::async, [this] { return fetch_account_snapshot(*auth); });
  auto second = std::async(std::launch::async, [this] { return fetch_account_snapshot(*auth); });
  ASSERT_TRUE(first.get().value().signed_in);
  ASSERT_TRUE(second.get().value().signed_in);
  // Two requests here would mean that each fetch had renewed the session by itself.
  EXPECT_EQ(services.cognito().requests().size(), 1u);
  const std::string bearer = "Bearer " + get_session(*auth)->access_token;
  EXPECT_NE(get_session(*auth)->access_token, old_token);
  // Both fetches must use the renewed token, including the one that did not send the renewal.
  for (const auto& r : services.maker().requests()) EXPECT_EQ(r.header("X-Corvamote-Account-Authorization"), bearer);
}

}  // namespace
}  // namespace corvamote::accounts
