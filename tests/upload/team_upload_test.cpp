// The team flow, run through the upload job against the maker's API stand-in
// and the object store: prepare, the transfer, publish.
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "support/loopback_http_server.h"
#include "upload/sync_recording.h"
#include "upload/team_upload.h"
#include "upload_world.h"

namespace corvamote::upload {
namespace {

using testing::StandInRequest;
using testing::UploadWorld;

constexpr const char* kId = "5b0c7f0e-3d2a-4c1b-9e8f-0a1b2c3d4e5f";
constexpr const char* kPrepare = "/team/t1/uploads/prepare";
constexpr const char* kPublish = "/team/t1/recordings/publish";

const std::vector<std::string> kTeamHeaders{"Content-Type", "X-Corvamote-Account-Authorization",
                                            "X-Corvamote-Client", "Idempotency-Key"};

class TeamUpload : public ::testing::Test {
 protected:
  void SetUp() override { audio = world.add_recording_file(kId); }

  Result<library::HistoryItem> upload(const std::optional<std::string>& folder = std::nullopt,
                             std::vector<recording::LiveNoteEntry> notes = {}, const std::string& team = "t1") {
    return sync_recording(*world.history, *world.auth, world.finished(kId, std::move(notes)),
                          {"team", team, folder, "Design team"});
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (auto& r : world.api_requests()) out.push_back(r.target);
    return out;
  }

  UploadWorld world;
  std::string audio;
};

TEST_F(TeamUpload, PreparesTransfersTheAudioAndPublishesIntoTheFolder) {
  auto item = upload("f1", {{"Kick-off", 1.5, false}, {"Key moment", 0.0009, true}});
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->sync_state, "synced");
  EXPECT_EQ(item->sync_error, std::nullopt);

  auto requests = world.api_requests();
  ASSERT_EQ(requests.size(), 2u);
  const StandInRequest& prepare = requests[0];
  EXPECT_EQ(prepare.method, "POST");
  EXPECT_EQ(prepare.target, kPrepare);
  EXPECT_EQ(testing::own_header_names(prepare), kTeamHeaders);
  EXPECT_EQ(prepare.header("Content-Type"), "application/json");
  EXPECT_EQ(prepare.header("X-Corvamote-Account-Authorization"), "Bearer " + world.access_token());
  EXPECT_EQ(prepare.header("X-Corvamote-Client"), "windows");
  EXPECT_EQ(prepare.header("Idempotency-Key"), std::string("win-") + kId);
  EXPECT_EQ(prepare.body, R"({"contentType":"audio/wav","fileSizeBytes":)" + std::to_string(audio.size()) +
                              R"(,"idempotencyKey":"win-)" + kId + "\"}");

  const StandInRequest& publish = requests[1];
  EXPECT_EQ(publish.target, kPublish);
  EXPECT_EQ(testing::own_header_names(publish), kTeamHeaders);
  EXPECT_EQ(publish.header("Idempotency-Key"), std::string("win-") + kId);
  EXPECT_TRUE(publish.header("X-Corvamote-App-Version").empty());
  auto sent = nlohmann::json::parse(publish.body);
  const std::string upload_id = sent.at("uploadId");
  const std::string note1 = sent.at("liveNotes").at(0).at("id"), note2 = sent.at("liveNotes").at(1).at("id");
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(note1, uuid) && std::regex_match(note2, uuid) && note1 != note2);
  EXPECT_EQ(publish.body,
            R"({"durationSeconds":61.0,"folderId":"f1","idempotencyKey":"win-)" + std::string(kId) +
                R"(","liveNotes":[{"createdAt":1700000001500,"elapsedSeconds":1.5,"id":")" + note1 +
                R"(","text":"Kick-off"},{"createdAt":1700000000000,"elapsedSeconds":0.0009,"id":")" + note2 +
                R"(","text":"Key moment"}],"recordedAt":1700000000000,"recordingSource":"windows",)"
                R"("sourceLocalRecordingId":")" + kId + R"(","title":"Weekly sync","uploadId":")" + upload_id + "\"}");

  // The audio travelled to the object store byte for byte.
  auto published = world.uploads().at("published");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].at("teamId"), "t1");
  EXPECT_TRUE(world.stored_object(published[0].at("key")) == audio);
}

TEST_F(TeamUpload, LeavesOutAnEmptyFolderAndAnEmptyNoteList) {
  for (const std::optional<std::string>& folder : {std::optional<std::string>(), std::optional<std::string>("")}) {
    world.services.maker().clear_requests();
    ASSERT_TRUE(upload(folder));
    auto publish = nlohmann::json::parse(world.api_requests(kPublish).at(0).body);
    EXPECT_FALSE(publish.contains("folderId"));
    EXPECT_FALSE(publish.contains("liveNotes"));
  }
}

TEST_F(TeamUpload, EachFailingStepGivesItsMessageStoresItAndSendsNothingAfterIt) {
  testing::LoopbackHttpServer refusing([](const testing::ReceivedRequest&) {
    return testing::Reply{testing::http_response(403, "Forbidden", {}, "<Error>denied</Error>")};
  });
  const std::string forged_signature =
      world.store.url("/recordings/forged.wav?AWSAccessKeyId=S3RVER&Expires=9999999999&Signature=Zm9yZ2Vk");
  struct Case {
    std::string name;
    nlohmann::json script;  // scripted replies, in order
    std::string message;    // exact, or a prefix when it ends with "…"
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"prepare refused",
       {{{"match", {{"path", kPrepare}}}, {"status", 500}, {"body", "busy"}}},
       "Team upload prepare failed (500 Internal Server Error): busy",
       {kPrepare}},
      {"prepare with an unregistered status",
       {{{"match", {{"path", kPrepare}}}, {"status", 599}, {"bodyBase64", "/w=="}}},
       "Team upload prepare failed (599 <unknown status code>): \xef\xbf\xbd",
       {kPrepare}},
      {"prepare not JSON",
       {{{"match", {{"path", kPrepare}}}, {"status", 200}, {"body", "OK"}}},
       "error decoding response body: …",
       {kPrepare}},
      {"prepare without reply",
       {{{"match", {{"path", kPrepare}}}, {"hangUp", true}}},
       "Team upload prepare error: …",
       {kPrepare}},
      {"upload id a number in the upload object",
       {{{"match", {{"path", kPrepare}}}, {"json", {{"upload", {{"uploadId", 5}, {"putUrl", "x"}}}, {"uploadId", "u"}}}}},
       "Missing uploadId",
       {kPrepare}},
      {"no transfer address",
       {{{"match", {{"path", kPrepare}}}, {"json", {{"upload", {{"uploadId", "u"}}}}}}},
       "Missing putUrl",
       {kPrepare}},
      {"transfer refused by the object store",
       {{{"match", {{"path", kPrepare}}}, {"json", {{"uploadId", "u"}, {"putUrl", forged_signature}}}}},
       "Team R2 upload failed (403 Forbidden)",
       {kPrepare}},
      {"transfer refused",
       {{{"match", {{"path", kPrepare}}}, {"json", {{"uploadId", "u"}, {"putUrl", refusing.url("/k.wav")}}}}},
       "Team R2 upload failed (403 Forbidden)",
       {kPrepare}},
      {"transfer without reply",
       {{{"match", {{"path", kPrepare}}}, {"json", {{"uploadId", "u"}, {"putUrl", "http://127.0.0.1:9/k.wav"}}}}},
       "Team R2 upload error: …",
       {kPrepare}},
      {"transfer address not https",
       {{{"match", {{"path", kPrepare}}}, {"json", {{"uploadId", "u"}, {"putUrl", "ftp://127.0.0.1/k.wav"}}}}},
       "Team R2 upload error: the transfer address is not an https address",
       {kPrepare}},
      {"publish refused",
       {{{"match", {{"path", kPublish}}}, {"status", 500}, {"body", "nope"}}},
       "Team publish failed (500 Internal Server Error): nope",
       {kPrepare, kPublish}},
      {"publish without reply",
       {{{"match", {{"path", kPublish}}}, {"hangUp", true}}},
       "Team publish error: …",
       {kPrepare, kPublish}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.services.maker().clear_requests();
    for (const auto& entry : c.script) world.services.maker().script(entry);
    auto item = upload();
    ASSERT_FALSE(item);
    world.expect_failed_with(item.error(), c.message);
    EXPECT_EQ(paths(), c.paths);
  }
}

TEST_F(TeamUpload, APublishReplyOfAnyShapeWithA2xxStatusCompletesTheUpload) {
  for (const char* body : {"", "not json", R"({"recordingId":7})"}) {
    world.services.maker().script({{"match", {{"path", kPublish}}}, {"status", 201}, {"body", body}});
    auto item = upload();
    EXPECT_TRUE(item) << body << ": " << item.error();
  }
}

TEST_F(TeamUpload, ARetryOfTheSameRecordingSendsTheSameKeyAndNewNoteIds) {
  world.services.maker().script({{"match", {{"path", kPublish}}}, {"status", 502}, {"body", "down"}});
  EXPECT_FALSE(upload(std::nullopt, {{"a", 1.0, false}}));
  ASSERT_TRUE(upload(std::nullopt, {{"a", 1.0, false}}));
  auto publishes = world.api_requests(kPublish);
  ASSERT_EQ(publishes.size(), 2u);
  auto first = nlohmann::json::parse(publishes[0].body), second = nlohmann::json::parse(publishes[1].body);
  EXPECT_EQ(first.at("idempotencyKey"), second.at("idempotencyKey"));
  EXPECT_EQ(publishes[0].header("Idempotency-Key"), publishes[1].header("Idempotency-Key"));
  EXPECT_NE(first.at("liveNotes").at(0).at("id"), second.at("liveNotes").at(0).at("id"));
}

TEST_F(TeamUpload, ATeamIdIsOneEscapedPathSegment) {
  auto item = upload(std::nullopt, {}, "a/b?c#d");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(paths(), (std::vector<std::string>{"/team/a%2Fb%3Fc%23d/uploads/prepare",
                                               "/team/a%2Fb%3Fc%23d/recordings/publish"}));
  EXPECT_EQ(world.uploads().at("published").at(0).at("teamId"), "a/b?c#d");
  EXPECT_EQ(library::list_history(*world.history).at(0).team_id, "a/b?c#d");
}

TEST_F(TeamUpload, WithoutATeamIdNothingIsTouched) {
  auto item = sync_recording(*world.history, *world.auth, world.finished(kId), {"team", std::nullopt, "f1", "Team"});
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "Team ID missing");
  EXPECT_TRUE(world.services.maker().requests().empty());
  EXPECT_TRUE(world.services.cognito().requests().empty());
  EXPECT_EQ(library::list_history(*world.history).at(0).sync_error, "Team ID missing");
}

TEST(NoteCreatedAt, AddsTheOffsetInWholeMillisecondsAndStopsAtTheEnds) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t recorded_at;
    double offset;
    int64_t expected;
  };
  for (auto c : {Case{1'700'000'000'000, 1.5, 1'700'000'001'500}, Case{1'700'000'000'000, 0.0009, 1'700'000'000'000},
                 Case{1'000, -0.0019, 999}, Case{5, std::numeric_limits<double>::quiet_NaN(), 5},
                 Case{0, 1e300, max}, Case{0, -1e300, min}, Case{max - 10, 1.0, max},
                 Case{0, std::numeric_limits<double>::infinity(), max}}) {
    EXPECT_EQ(note_created_at(c.recorded_at, c.offset), c.expected) << c.recorded_at << " + " << c.offset;
  }
}

}  // namespace
}  // namespace corvamote::upload