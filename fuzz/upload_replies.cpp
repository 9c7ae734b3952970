// The upload service's replies (upload-init or prepare, the transfer to the
// address it hands out, complete or publish) to the upload of a recording:
// the history keeps the item and reads back from disk as it stands in memory,
// and the page gets JSON or a message it can show.
//
// Own text: the destination, "team" then the team's and the folder's ids on
// their own lines, or anything else for the personal space.

#include <fstream>

#include "core/recordings_dir.h"
#include "core/utf8.h"
#include "library/history_store.h"
#include "support/checks.h"
#include "support/scripted_services.h"
#include "upload/sync_recording.h"

using namespace corvamote;

namespace {

std::optional<std::string> line_or_none(const std::vector<std::string>& lines, size_t index) {
  // Ids come from the page's JSON, which is always UTF-8.
  if (index >= lines.size() || !utf8::is_valid(lines[index])) return std::nullopt;
  return lines[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = fuzz::read_script(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto lines = fuzz::lines_of(script.own);
  fuzz::ScriptedServices services(std::move(script.replies));
  auto auth = fuzz::signed_in(services, fuzz::fresh_data_dir(), "someone@example.com");

  const std::string id = "5f0c6a1e-0000-4000-8000-00000000f022";
  const auto file = recordings_dir() / (id + ".wav");
  std::ofstream(file, std::ios::binary) << std::string(44 + 3200, '\0');
  const recording::FinishedRecording recording{.id = id,
                                    .title = "Weekly sync",
                                    .file_path = file.string(),
                                    .live_notes = {{"Decision", 1.5, true}},
                                    .recorded_at_ms = 1'700'000'000'000,
                                    .duration_seconds = 0.1,
                                    .file_size_bytes = 44 + 3200};
  const upload::SyncDestination destination{.target_kind = line_or_none(lines, 0).value_or("personal"),
                                          .team_id = line_or_none(lines, 1),
                                          .folder_id = line_or_none(lines, 2),
                                          .destination_label = "Destination"};

  auto history = library::load_history_state();
  auto outcome = upload::sync_recording(*history, *auth, recording, destination);
  fuzz::require_command_reply(outcome ? Result<std::string>(library::history_item_to_json(*outcome))
                                      : Result<std::string>(fail(outcome.error())),
                              "the upload's answer");
  if (!outcome) fuzz::require_brief_message(outcome.error(), "the upload's message quotes a whole reply");

  const auto in_memory = library::list_history(*history);
  const auto on_disk = library::list_history(*library::load_history_state());
  fuzz::require(on_disk.size() == 1 && on_disk.front().id == id, "the history lost the uploaded recording",
                library::history_list_to_json(in_memory));
  fuzz::require(library::history_list_to_json(on_disk) == library::history_list_to_json(in_memory),
                "history.json differs from the history in memory");
  return 0;
}
