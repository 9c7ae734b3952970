// The upload job: its two history saves, the choice of the flow, the token
// and the file it needs before anything is sent, and the token it renews
// after a long transfer.
#include "upload/sync_recording.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <regex>

#include "core/base64.h"
#include "core/utf8.h"
#include "support/loopback_http_server.h"
#include "upload_world.h"

namespace corvamote::upload {
namespace {

using namespace std::chrono_literals;
using testing::UploadWorld;

constexpr const char* kId = "9d7c3b1a-2e4f-4a6b-8c0d-1e2f3a4b5c6d";
constexpr const char* kRefreshTarget = "AWSCognitoIdentityProviderService.GetTokensFromRefreshToken";

class SyncRecording : public ::testing::Test {
 protected:
  void SetUp() override { audio = world.add_recording_file(kId); }

  Result<library::HistoryItem> upload(const SyncDestination& destination) {
    return sync_recording(*world.history, *world.auth, world.finished(kId, {{"n", 2.0, false}}), destination);
  }
  size_t renewals() const {
    size_t n = 0;
    for (const auto& r : world.services.cognito().requests()) n += r.header("X-Amz-Target") == kRefreshTarget;
    return n;
  }

  UploadWorld world;
  std::string audio;
  const SyncDestination personal{"personal", std::nullopt, std::nullopt, "My recordings"};
  const SyncDestination team{"team", "t1", std::nullopt, "Design team"};
};

TEST_F(SyncRecording, StoresTheItemAsSyncingBeforeTheFirstRequestAndThenItsOutcome) {
  world.hold_next("/team/t1/uploads/prepare");
  auto job = std::async(std::launch::async, [&] { return upload(team); });
  world.wait_until_held(1);

  const std::string syncing =
      R"([{"id":")" + std::string(kId) + R"(","title":"Weekly sync","file_path":")" +
      (world.recordings() / (std::string(kId) + ".wav")).string() +
      R"(","recorded_at_ms":1700000000000,"duration_seconds":61.0,"destination_label":"Design team",)"
      R"("target_kind":"team","team_id":"t1","folder_id":null,)"
      R"("live_notes":[{"text":"n","offsetSeconds":2.0,"isHighlight":false}],"sync_state":"syncing","sync_error":null}])";
  EXPECT_EQ(world.history_json(), syncing);
  EXPECT_EQ(library::list_history(*world.history).at(0).sync_state, "syncing");

  world.services.maker().release();
  auto item = job.get();
  ASSERT_TRUE(item) << item.error();
  const std::string synced = std::regex_replace(syncing, std::regex("\"syncing\""), "\"synced\"");
  EXPECT_EQ(world.history_json(), synced);
  EXPECT_EQ("[" + library::history_item_to_json(*item) + "]", synced);
}

TEST_F(SyncRecording, OnlyExactlyTeamChoosesTheTeamFlowAndTheKindIsStoredAsGiven) {
  for (const char* kind : {"Team", "", "personal", "anything"}) {
    world.services.maker().clear_requests();
    auto item = upload({kind, "t1", "f1", "Somewhere"});
    ASSERT_TRUE(item) << kind << ": " << item.error();
    EXPECT_EQ(world.api_requests().at(0).target, "/account/desktop-inbox/upload-init") << kind;
    EXPECT_EQ(library::list_history(*world.history).at(0).target_kind, kind);
  }
}

TEST_F(SyncRecording, WithoutAUsableSessionOrFileNothingIsSent) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;  // a prefix when it ends with "…"
  };
  const std::vector<Case> cases{
      {"signed out", [&] { accounts::sign_out(*world.auth); }, "Not signed in"},
      {"due and without refresh token",
       [&] {
         auto session = world.session_expiring_at(world.clock.unix_millis() + 60'000);
         session.refresh_token = std::nullopt;
         accounts::set_session(*world.auth, session);
       },
       "Session expired. Please sign in again."},
      {"the file is gone",
       [&] { std::filesystem::remove(world.recordings() / (std::string(kId) + ".wav")); },
       "Could not read recorded audio: …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    accounts::set_session(*world.auth, world.session_expiring_at(world.clock.unix_millis() + 3'600'000));
    c.arrange();
    for (const auto& destination : {personal, team}) {
      auto item = upload(destination);
      ASSERT_FALSE(item);
      world.expect_failed_with(item.error(), c.message);
      if (c.message.ends_with("…")) {
        EXPECT_NE(item.error().find("No such file or directory"), std::string::npos) << item.error();
      }
      EXPECT_TRUE(world.services.maker().requests().empty());
    }
  }
}

TEST_F(SyncRecording, AnEmptyFileIsUploadedAsItIs) {
  std::ofstream(world.recordings() / (std::string(kId) + ".wav"), std::ios::trunc);
  for (const auto& destination : {personal, team}) {
    world.services.maker().clear_requests();
    auto item = upload(destination);
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(nlohmann::json::parse(world.api_requests().at(0).body).at("fileSizeBytes"), 0);
  }
  EXPECT_EQ(world.stored_object(world.uploads().at("inboxItems").at(0).at("key")), "");
  EXPECT_EQ(world.stored_object(world.uploads().at("published").at(0).at("key")), "");
}

TEST_F(SyncRecording, TheSessionIsRenewedBetweenTheTransferAndTheLastRequestWhenItBecameDue) {
  struct Case {
    SyncDestination destination;
    std::string first, last;
    nlohmann::json transfer_reply;
  };
  testing::LoopbackHttpServer slow_store([&](const testing::ReceivedRequest&) {
    world.clock.advance(100s);  // the transfer took long: the session is now due
    return testing::Reply{testing::http_response(200, "OK", {}, "")};
  });
  const std::vector<Case> cases{
      {team, "/team/t1/uploads/prepare", "/team/t1/recordings/publish",
       {{"upload", {{"uploadId", "u1"}, {"putUrl", slow_store.url("/team.wav")}}}}},
      {personal, "/account/desktop-inbox/upload-init", "/account/desktop-inbox/complete",
       {{"itemId", "i1"}, {"uploadUrl", slow_store.url("/inbox.wav")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    world.services.maker().clear_requests();
    world.services.cognito().clear_requests();
    accounts::set_session(*world.auth, world.session_expiring_at(world.clock.unix_millis() + 120'000));
    world.services.maker().script({{"match", {{"path", c.first}}}, {"json", c.transfer_reply}});
    // The stand-in would not know the scripted upload: the last request is answered by script too.
    world.services.maker().script({{"match", {{"path", c.last}}}, {"status", 200}, {"body", "{}"}});

    auto item = upload(c.destination);
    ASSERT_TRUE(item) << item.error();
    auto requests = world.api_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("X-Corvamote-Account-Authorization"), "Bearer " + world.access_token());
    EXPECT_EQ(renewals(), 1u);
    const std::string renewed = accounts::get_session(*world.auth)->access_token;
    EXPECT_NE(renewed, world.access_token());
    EXPECT_EQ(requests[1].target, c.last);
    EXPECT_EQ(requests[1].header("X-Corvamote-Account-Authorization"), "Bearer " + renewed);
  }
  auto transfers = slow_store.requests();
  ASSERT_EQ(transfers.size(), 2u);
  for (const auto& put : transfers) {
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("Content-Type"), "audio/wav");
    EXPECT_FALSE(put.header("X-Corvamote-Account-Authorization"));
    EXPECT_TRUE(put.body == audio);
  }
}

TEST_F(SyncRecording, AReplyThatIsNotUtf8LeavesAHistoryThatStillReads) {
  const library::HistoryItem earlier{"earlier-1", "Caf\xC3\xA9 review", "/nowhere/earlier-1.wav", 1'690'000'000'000, 30.0,
                            "My recordings", "personal", std::nullopt, std::nullopt,
                            {{"D\xC3\xA9" "cision", 4.5, true}}, "synced", std::nullopt};
  library::upsert_history_item(*world.history, earlier);
  for (const std::string body : {"{\"itemId\":\"caf\xE9\"}", "\xFF\xFF"}) {
    SCOPED_TRACE(base64_standard(body));
    world.services.maker().script({{"match", {{"path", "/account/desktop-inbox/upload-init"}}},
                                   {"status", 200},
                                   {"bodyBase64", base64_standard(body)}});
    auto item = upload(personal);
    ASSERT_FALSE(item);
    EXPECT_TRUE(item.error().starts_with("error decoding response body: ")) << item.error();
    EXPECT_TRUE(utf8::is_valid(item.error()));
    EXPECT_NE(item.error().find("\xEF\xBF\xBD"), std::string::npos) << item.error();

    // The next start reads every item back as it was stored.
    auto items = library::list_history(*library::load_history_state());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, kId);
    EXPECT_EQ(items[0].title, "Weekly sync");
    ASSERT_EQ(items[0].live_notes.size(), 1u);
    EXPECT_EQ(items[0].live_notes[0].text, "n");
    EXPECT_EQ(items[0].sync_state, "failed");
    EXPECT_EQ(items[0].sync_error, item.error());
    EXPECT_EQ(library::history_item_to_json(items[1]), library::history_item_to_json(earlier));
  }
}

}  // namespace
}  // namespace corvamote::upload