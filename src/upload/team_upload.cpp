/*
 * Uploads a recording into a team with two API calls around a PUT of the audio. The prepare reply
 * supplies the upload id and the transfer address; the id then goes into the publish body with the
 * recording's details and notes. The first failure ends the flow with its own message, except that
 * an unreadable publish reply still counts as success. Both API calls carry the same idempotency
 * key, in the header and in the body.
 */
#include "upload/team_upload.h"

#include <cmath>
#include <limits>

#include "accounts/maker_api.h"
#include "accounts/session_freshness.h"
#include "core/http_status.h"
#include "core/json_writer.h"
#include "core/saturating.h"
#include "core/url.h"
#include "core/uuid_v4.h"
#include "upload/reply_members.h"
#include "upload/sorted_json.h"

namespace corvamote::upload {

namespace {

namespace api = accounts::maker_api;

std::string team_path(const std::string& team_id, std::string_view rest) {
  // The id is encoded as a single segment, so a slash in it cannot add a path level: "a/b" becomes
  // "a%2Fb".
  return "/team/" + url::encode_path_segment(team_id) + std::string(rest);
}

Result<std::string> publish_body(const recording::FinishedRecording& recording, const std::string& upload_id,
                                 const std::string& key, const std::optional<std::string>& folder_id) {
  SortedJsonObject body;
  body.text("uploadId", upload_id)
      .text("title", recording.title)
      .integer("recordedAt", recording.recorded_at_ms)
      .f64("durationSeconds", recording.duration_seconds)
      .text("sourceLocalRecordingId", recording.id)
      .text("recordingSource", "windows")
      .text("idempotencyKey", key);
  // An empty folder id is treated like an absent one: the member is left out, not sent as empty
  // text.
  if (folder_id && !folder_id->empty()) body.text("folderId", *folder_id);
  if (!recording.live_notes.empty()) {
    std::vector<std::string> notes;
    for (const auto& note : recording.live_notes) {
      // Fresh ids on every attempt: the service keys notes by attempt.
      auto id = new_uuid_v4();
      // One failed id fails the whole body, so a recording is not published with some of its notes
      // missing.
      if (!id) return fail(id.error());
      notes.push_back(SortedJsonObject()
                          .text("id", *id)
                          .f64("elapsedSeconds", note.offsetSeconds)
                          .text("text", note.text)
                          .integer("createdAt", note_created_at(recording.recorded_at_ms, note.offsetSeconds))
                          .finish());
    }
    body.raw("liveNotes", json::array(notes));
  }
  return body.finish();
}

}  // namespace

int64_t note_created_at(int64_t recorded_at_ms, double offset_seconds) {
  const double ms = offset_seconds * 1000.0;
  int64_t whole = 0;
  // NaN compares false with both bounds below, so without this test it would reach the cast, which
  // is undefined for it.
  if (std::isnan(ms)) {
    whole = 0;
  } else if (ms >= 9223372036854775808.0) {  // 2^63
    // The largest int64_t, 2^63 - 1, has no exact double, so the bound is 2^63 with >=. The lower
    // bound -2^63 is exact and fits, so only values below it are cut off.
    whole = std::numeric_limits<int64_t>::max();
  } else if (ms < -9223372036854775808.0) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(ms);  // cuts toward zero
  }
  // An offset of 2.0625 s is 2062.5 ms and is cut to 2062; with a start of 10000 the result is
  // 12062.
  return saturating::add(recorded_at_ms, whole);
}

Result<std::string> upload_to_team(const UploadInput& input, const std::string& team_id,
                                   const std::optional<std::string>& folder_id) {
  const std::string& api_base = input.auth.settings.api_base;

  // 1. Prepare.
  const std::string prepare = SortedJsonObject()
                                  .text("contentType", audio_content_type)
                                  .unsigned_integer("fileSizeBytes", input.audio.length)
                                  .text("idempotencyKey", input.idempotency_key)
                                  .finish();
  auto prepared = send_api_call(input.client,
                                api_post(api_base, team_path(team_id, "/uploads/prepare"),
                                         api_headers(input.access_token, input.idempotency_key), prepare),
                                "Team upload prepare error", "Team upload prepare failed");
  if (!prepared) return fail(prepared.error());
  // upload_id and put_url point into this reply, so it has to stay alive until the publish body is
  // built.
  auto reply = http::decode_json(*prepared);
  if (!reply) return fail(reply.error());

  // 2. The upload id, then the transfer address.
  const auto* upload_id = member_at_either(*reply, {"upload", "uploadId"}, {"uploadId"});
  if (!upload_id || !upload_id->is_string()) return fail("Missing uploadId");
  const auto* put_url = member_at_either(*reply, {"upload", "putUrl"}, {"putUrl"});
  if (!put_url || !put_url->is_string()) return fail("Missing putUrl");

  // 3. Transfer.
  auto transfer = transfer_request(api_base, put_url->get<std::string>(), input.audio);
  if (!transfer) return fail("Team R2 upload error: " + transfer.error());
  auto stored = send(input.client, *transfer);
  if (!stored) return fail("Team R2 upload error: " + stored.error());
  // The message gives only the status, unlike those of the two API calls, which add text from the
  // reply's body.
  if (!api::is_success(*stored)) return fail("Team R2 upload failed (" + http::status_text(stored->status) + ")");

  // 4. The publish body.
  auto body = publish_body(input.recording, upload_id->get<std::string>(), input.idempotency_key, folder_id);
  if (!body) return fail(body.error());

  // 5. A token that is still good after the transfer, which may have taken long.
  auto token = accounts::ensure_fresh_session(input.auth);
  if (!token) return fail(token.error());

  // 6. Publish.
  auto published = send_api_call(input.client,
                                 api_post(api_base, team_path(team_id, "/recordings/publish"),
                                          api_headers(*token, input.idempotency_key), std::move(*body)),
                                 "Team publish error", "Team publish failed");
  if (!published) return fail(published.error());

  // 7. The team recording's id, when the reply names one.
  auto answer = http::decode_json(*published);
  // The publish call has already succeeded here. Failing now would make the job store the item as
  // "failed", so an unreadable reply gives an empty id instead.
  if (!answer) return std::string();
  const auto* id = member_at_either(*answer, {"recording", "id"}, {"recordingId"});
  return id && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace corvamote::upload
