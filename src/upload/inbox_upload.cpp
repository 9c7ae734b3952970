/*
 * Uploads one finished recording in three exchanges: an init call that yields an item id and an
 * upload address, the transfer of the audio, and a call that completes the item. The item id from
 * the first reply ties the last call to it and is also the result. The steps run strictly in
 * order, and the first failure ends the upload with its error text.
 */
#include "upload/inbox_upload.h"

#include "accounts/maker_api.h"
#include "accounts/session_freshness.h"
#include "core/http_status.h"
#include "core/json_writer.h"
#include "upload/reply_members.h"
#include "upload/sorted_json.h"

namespace corvamote::upload {

namespace {

namespace api = accounts::maker_api;

// Each note is first finished as a JSON object of its own. The array of them is JSON already, so
// it goes in through raw and not as text. A recording without notes passes an empty list.
std::string complete_body(const recording::FinishedRecording& recording, const std::string& item_id) {
  std::vector<std::string> notes;
  for (const auto& note : recording.live_notes) {
    notes.push_back(SortedJsonObject()
                        .text("text", note.text)
                        .f64("offsetSeconds", note.offsetSeconds)
                        .boolean("isHighlight", note.isHighlight)
                        .finish());
  }
  return SortedJsonObject()
      .text("itemId", item_id)
      .text("title", recording.title)
      .f64("durationSeconds", recording.duration_seconds)
      .raw("liveNotes", json::array(notes))
      .finish();
}

}  // namespace

Result<std::string> upload_to_inbox(const UploadInput& input) {
  const std::string& api_base = input.auth.settings.api_base;
  const recording::FinishedRecording& recording = input.recording;

  // 1. Upload-init.
  const std::string init = SortedJsonObject()
                               .text("platform", "windows")
                               .text("idempotencyKey", input.idempotency_key)
                               .text("title", recording.title)
                               .integer("recordedAt", recording.recorded_at_ms)
                               .f64("durationSeconds", recording.duration_seconds)
                               .text("contentType", audio_content_type)
                               .unsigned_integer("fileSizeBytes", input.audio.length)
                               .finish();
  auto initiated = send_api_call(
      input.client, api_post(api_base, "/account/desktop-inbox/upload-init", api_headers(input.access_token), init),
      "Relay init network error", "Relay init failed");
  if (!initiated) return fail(initiated.error());
  auto reply = http::decode_json(*initiated);
  if (!reply) return fail(reply.error());

  // 2. The item, 3. unless it is complete already, 4. and where its audio goes.
  const auto* item_id = member_at(*reply, {"itemId"});
  // The pointer is tested before the type, so a reply lacking the member and one holding, say, a
  // number there both end in the same error.
  if (!item_id || !item_id->is_string()) return fail("Missing itemId");
  const std::string item = item_id->get<std::string>();
  const auto* completed = member_at(*reply, {"alreadyCompleted"});
  // Only a boolean true ends the upload early; a missing member or another type carries on to the
  // transfer. This return comes before the uploadUrl check, so a completed item needs no address
  // in the reply.
  if (completed && completed->is_boolean() && completed->get<bool>()) return item;
  const auto* upload_url = member_at(*reply, {"uploadUrl"});
  if (!upload_url || !upload_url->is_string()) return fail("Missing uploadUrl");

  // 5. Transfer.
  auto transfer = transfer_request(api_base, upload_url->get<std::string>(), input.audio);
  if (!transfer) return fail("Audio upload failed: " + transfer.error());
  auto stored = send(input.client, *transfer);
  if (!stored) return fail("Audio upload failed: " + stored.error());
  // A reply that arrived may still refuse the audio, so its status is checked apart from the
  // failures of sending.
  if (!api::is_success(*stored)) return fail("R2 upload failed (" + http::status_text(stored->status) + ")");

  // 6. A token that is still good after the transfer, which may have taken long.
  auto token = accounts::ensure_fresh_session(input.auth);
  // Failing here leaves the audio transferred but the item not completed, and the caller gets the
  // error instead of the id.
  if (!token) return fail(token.error());

  // 7. Complete.
  auto done = send_api_call(input.client,
                            api_post(api_base, "/account/desktop-inbox/complete", api_headers(*token),
                                     complete_body(recording, item)),
                            "Relay complete error", "Relay complete failed");
  if (!done) return fail(done.error());
  return item;
}

}  // namespace corvamote::upload
