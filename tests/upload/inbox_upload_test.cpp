// The personal flow, run through the upload job against the maker's API
// stand-in and the object store: upload-init, the transfer, complete.
#include <gtest/gtest.h>

#include "support/loopback_http_server.h"
#include "upload/inbox_upload.h"
#include "upload/sync_recording.h"
#include "upload_world.h"

namespace corvamote::upload {
namespace {

using testing::UploadWorld;

constexpr const char* kId = "0f4e2d1c-9b8a-4765-8432-10fedcba9876";
constexpr const char* kInit = "/account/desktop-inbox/upload-init";
constexpr const char* kComplete = "/account/desktop-inbox/complete";

class InboxUpload : public ::testing::Test {
 protected:
  void SetUp() override { audio = world.add_recording_file(kId); }

  Result<library::HistoryItem> upload(std::vector<recording::LiveNoteEntry> notes = {}) {
    return sync_recording(*world.history, *world.auth, world.finished(kId, std::move(notes)),
                          {"personal", std::nullopt, std::nullopt, "My recordings"});
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& r : world.api_requests()) out.push_back(r.target);
    return out;
  }

  UploadWorld world;
  std::string audio;
};

TEST_F(InboxUpload, InitialisesTransfersTheAudioAndCompletesTheItem) {
  auto item = upload({{"Budget \"final\"", 12.5, true}, {"", 30.0, false}});
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->sync_state, "synced");

  auto requests = world.api_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<std::string> headers{"Content-Type", "X-Corvamote-Account-Authorization", "X-Corvamote-Client"};
  for (const auto& r : requests) {
    EXPECT_EQ(testing::own_header_names(r), headers) << r.target;
    EXPECT_EQ(r.header("Authorization"), "");
    EXPECT_EQ(r.header("X-Corvamote-Account-Authorization"), "Bearer " + world.access_token());
    EXPECT_EQ(r.header("X-Corvamote-Client"), "windows");
  }
  EXPECT_EQ(requests[0].target, kInit);
  EXPECT_EQ(requests[0].body, R"({"contentType":"audio/wav","durationSeconds":61.0,"fileSizeBytes":)" +
                                  std::to_string(audio.size()) + R"(,"idempotencyKey":"win-)" + kId +
                                  R"(","platform":"windows","recordedAt":1700000000000,"title":"Weekly sync"})");

  auto inbox = world.uploads().at("inboxItems");
  ASSERT_EQ(inbox.size(), 1u);
  const std::string item_id = inbox[0].at("itemId");
  EXPECT_EQ(requests[1].target, kComplete);
  EXPECT_EQ(requests[1].body,
            R"({"durationSeconds":61.0,"itemId":")" + item_id +
                R"(","liveNotes":[{"isHighlight":true,"offsetSeconds":12.5,"text":"Budget \"final\""},)"
                R"({"isHighlight":false,"offsetSeconds":30.0,"text":""}],"title":"Weekly sync"})");
  EXPECT_TRUE(inbox[0].at("completed").get<bool>());
  EXPECT_TRUE(world.stored_object(inbox[0].at("key")) == audio);
}

TEST_F(InboxUpload, WithoutNotesTheCompleteRequestCarriesAnEmptyList) {
  ASSERT_TRUE(upload());
  EXPECT_EQ(nlohmann::json::parse(world.api_requests(kComplete).at(0).body).at("liveNotes"), nlohmann::json::array());
}

TEST_F(InboxUpload, AnItemTheServiceHasCompletedAlreadyEndsAfterTheFirstRequest) {
  ASSERT_TRUE(upload());
  world.services.maker().clear_requests();
  const auto refreshes_before = world.services.cognito().requests().size();

  auto again = upload();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->sync_state, "synced");
  EXPECT_EQ(paths(), std::vector<std::string>{kInit});
  EXPECT_EQ(world.services.cognito().requests().size(), refreshes_before);
}

TEST_F(InboxUpload, EachFailingStepGivesItsMessageStoresItAndSendsNothingAfterIt) {
  const std::string forged_signature =
      world.store.url("/recordings/forged.wav?AWSAccessKeyId=S3RVER&Expires=9999999999&Signature=Zm9yZ2Vk");
  // Takes the audio, then answers 200 with a body that never ends.
  testing::LoopbackHttpServer endless_store([](const testing::ReceivedRequest&) {
    return testing::Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, std::string(65536, ' ')};
  });
  struct Case {
    std::string name;
    nlohmann::json script;
    std::string message;  // exact, or a prefix when it ends with "…"
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"init refused",
       {{"match", {{"path", kInit}}}, {"status", 409}, {"body", "duplicate"}},
       "Relay init failed (409 Conflict): duplicate",
       {kInit}},
      {"init refused with a long page",
       {{"match", {{"path", kInit}}}, {"status", 500}, {"body", std::string(100'000, 'x')}},
       "Relay init failed (500 Internal Server Error): " + std::string(300, 'x') + "\xE2\x80\xA6",
       {kInit}},
      {"init refused with a 30 MB page",
       {{"match", {{"path", kInit}}}, {"status", 500}, {"junk", 30'000'000}},
       "Relay init network error: The server's reply was larger than 1 MiB.",
       {kInit}},
      {"init not JSON", {{"match", {{"path", kInit}}}, {"body", "OK"}}, "error decoding response body: …", {kInit}},
      {"init without reply", {{"match", {{"path", kInit}}}, {"hangUp", true}}, "Relay init network error: …", {kInit}},
      {"completed already but no item id",
       {{"match", {{"path", kInit}}}, {"json", {{"alreadyCompleted", true}}}},
       "Missing itemId",
       {kInit}},
      {"item id only in a nested object",
       {{"match", {{"path", kInit}}}, {"json", {{"data", {{"itemId", "i"}, {"uploadUrl", "u"}}}}}},
       "Missing itemId",
       {kInit}},
      {"completed already as a string does not count",
       {{"match", {{"path", kInit}}}, {"json", {{"itemId", "i"}, {"alreadyCompleted", "true"}}}},
       "Missing uploadUrl",
       {kInit}},
      {"completed already as a number does not count",
       {{"match", {{"path", kInit}}}, {"json", {{"itemId", "i"}, {"alreadyCompleted", 1}}}},
       "Missing uploadUrl",
       {kInit}},
      {"transfer refused by the object store",
       {{"match", {{"path", kInit}}}, {"json", {{"itemId", "i"}, {"uploadUrl", forged_signature}}}},
       "R2 upload failed (403 Forbidden)",
       {kInit}},
      {"transfer without reply",
       {{"match", {{"path", kInit}}}, {"json", {{"itemId", "i"}, {"uploadUrl", "http://127.0.0.1:9/k.wav"}}}},
       "Audio upload failed: …",
       {kInit}},
      {"transfer answered without end",
       {{"match", {{"path", kInit}}}, {"json", {{"itemId", "i"}, {"uploadUrl", endless_store.url("/k.wav")}}}},
       "Audio upload failed: The server's reply was larger than 1 MiB.",
       {kInit}},
      {"transfer address not https",
       {{"match", {{"path", kInit}}}, {"json", {{"itemId", "i"}, {"uploadUrl", "file:///etc/passwd"}}}},
       "Audio upload failed: the transfer address is not an https address",
       {kInit}},
      {"complete refused",
       {{"match", {{"path", kComplete}}}, {"status", 500}, {"body", "later"}},
       "Relay complete failed (500 Internal Server Error): later",
       {kInit, kComplete}},
      {"complete without reply",
       {{"match", {{"path", kComplete}}}, {"hangUp", true}},
       "Relay complete error: …",
       {kInit, kComplete}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.services.maker().clear_requests();
    world.services.maker().script(c.script);
    auto item = upload();
    ASSERT_FALSE(item);
    world.expect_failed_with(item.error(), c.message);
    EXPECT_EQ(paths(), c.paths);
    EXPECT_LT(world.history_json().size(), 4096u);
  }
}

TEST_F(InboxUpload, ACompleteReplyOfAnyShapeWithA2xxStatusCompletesTheUpload) {
  for (auto [status, body] : {std::pair{204, ""}, std::pair{200, "not json"}, std::pair{299, "[]"}}) {
    world.services.maker().script({{"match", {{"path", kComplete}}}, {"status", status}, {"body", body}});
    auto item = upload();
    EXPECT_TRUE(item) << status << ": " << item.error();
  }
}

}  // namespace
}  // namespace corvamote::upload