// What a page posts to the native side, as the shell reads it, then the
// command's arguments as the commands read them, and the commands that act
// only on this computer run through the dispatcher against a fake shell:
// every answer and event is JSON the page can take, only web addresses are
// opened, and no file outside the Recordings folder is read or removed.
//
// The input is the message's JSON text, for example
//   {"kind":"invoke","command":"add_live_note","args":{"text":"x","isHighlight":false}}

#include <algorithm>
#include <fstream>
#include <set>

#include "app/command_harness.h"
#include "app/commands/command_args.h"
#include "core/base64.h"
#include "core/recordings_dir.h"
#include "core/utf8.h"
#include "platform/gtk/page_message.h"
#include "support/checks.h"

using namespace corvamote;

namespace {

// Commands without network, processes or recording threads.
const std::set<std::string, std::less<>> kRunHere = {
    "sign_out", "quit_app", "list_history", "hide_popover", "add_live_note", "list_microphones",
    "open_external_url", "set_popover_pinned", "get_recorder_status", "get_autostart_enabled",
    "set_autostart_enabled", "list_orphaned_recordings", "discard_orphaned_recording", "read_audio_preview_data_url"};

// Every member name the commands read.
constexpr std::string_view kKeys[] = {"email", "password", "text", "isHighlight", "title", "captureSystem",
                                      "captureMic", "micDeviceId", "id", "url", "pinned", "enabled", "targetKind",
                                      "teamId", "folderId", "destinationLabel", "filePath"};

template <class T>
void check_read(const Result<T>& read) {
  if (!read) fuzz::require_strict_json(json::quote(read.error()), "an argument's message");
}

constexpr std::string_view kSecret = "RIFF outside the Recordings folder";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = platform::gtk::parse_page_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) {
    fuzz::require_strict_json(json::quote(message.error()), "the shell's message about a page message");
    return 0;
  }
  if (message->kind == platform::gtk::PageMessage::Kind::emit) {
    fuzz::require(platform::gtk::is_valid_event_name(message->event), "an event name the shell refuses", message->event);
    fuzz::require_strict_json(message->payload_json, "an event's payload");
    return 0;
  }
  if (message->kind != platform::gtk::PageMessage::Kind::invoke) return 0;
  fuzz::require_strict_json(message->args_json, "a command's arguments");

  const platform::CommandCall call{message->command, message->args_json, message->bytes_payload, nullptr};
  const app::CommandArgs args(call);
  for (auto key : kKeys) {
    check_read(args.text(key));
    check_read(args.boolean(key));
    check_read(args.optional_text(key));
  }
  if (!kRunHere.contains(message->command)) return 0;

  const auto dir = fuzz::fresh_data_dir();
  const auto outside = dir / "outside.wav";
  std::ofstream(outside, std::ios::binary) << kSecret;
  std::ofstream(recordings_dir() / "0a1b2c3d-0000-4000-8000-000000000001.wav", std::ios::binary)
      << std::string(2000, 'a');

  testing::CommandHarness harness;
  harness.shell.add_window("main");
  harness.shell.add_window("hud");
  auto reply = harness.call(message->command, message->args_json, message->bytes_payload);
  fuzz::require_command_reply(reply.ok ? Result<std::string>(reply.body) : Result<std::string>(fail(reply.body)),
                              "a command's answer");
  harness.tasks.wait_idle();
  for (const auto& event : harness.shell.events()) fuzz::require_strict_json(event.payload_json, "an event's payload");
  for (const auto& url : harness.shell.opened_urls) {
    const std::string lower = utf8::ascii_lower(url);
    fuzz::require(lower.starts_with("http://") || lower.starts_with("https://"),
                  "a page opened an address that is not a web address", url);
  }
  fuzz::require(std::filesystem::exists(outside), "a command removed a file outside the Recordings folder");
  fuzz::require(!reply.ok || reply.body.find(base64_standard(kSecret)) == std::string::npos,
                "a command read a file outside the Recordings folder");
  return 0;
}
