/*
 * Maps command names to a run mode and a small lambda that unpacks the arguments, calls the
 * function doing the work and turns the outcome into JSON text. The invoke handler looks a call up
 * here and passes the lambda the call's CommandArgs and a CommandEnv built for that one call. A
 * body reports failure by returning an Error, whose text becomes the reply; a body with nothing to
 * tell answers the text null. The state in the environment is a copy whose members are reached
 * through pointers, so changes made through them are seen by the other holders of that state.
 */
#include "app/commands/command_table.h"

#include "app/commands/account_commands.h"
#include "app/commands/desktop_commands.h"
#include "app/commands/orphan_commands.h"
#include "app/commands/recording_commands.h"
#include "app/commands/upload_commands.h"
#include "app/recorder_status_push.h"
#include "app/update_check.h"
#include "app/window_placement.h"
#include "core/json_writer.h"
#include "library/audio_preview.h"
#include "library/history_store.h"
#include "recording/microphones.h"
#include "recording/recorder_json.h"

namespace corvamote::app {

namespace {

using Mode = CommandMode;

// For work that either succeeds without a value or fails: success becomes the JSON text null, and
// a failure keeps its error text unchanged.
Result<std::string> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return std::string("null");
}

// Bodies return JSON text, so a bool has to be spelled out as the bare word, without quotes.
std::string json_boolean(bool value) { return value ? "true" : "false"; }

// Declares `var` with the argument's value, or returns from the enclosing body with the argument's
// error. TRY_ARG(email, …) makes both `email_arg`, the Result, and `email`, the value moved out of
// it. It expands to several statements, so it can't be the single statement of an unbraced if, and
// one name can't be used twice in the same scope. Since the first failing line returns, the order
// of these lines decides which error a call with several bad arguments gets.
#define TRY_ARG(var, expr)              \
  auto var##_arg = (expr);              \
  if (!var##_arg) return Error{var##_arg.error()}; \
  [[maybe_unused]] auto var = std::move(var##_arg).value()

// The result refers to `env` instead of copying its state, so it must not outlive `env`. A command
// that goes on after its reply has to copy the state it needs, as the upload started by
// stop_and_sync_recording does.
UploadCommandEnv upload_env(CommandEnv& env) {
  return {env.shell, env.state, env.services.clock, env.services.tasks};
}

}  // namespace

// Built on the first call and never changed afterwards. The invoke handler relies on that: it
// hands a background task a bare pointer to one of these entries.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table{
      {"sign_out", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return sign_out_command(*env.state.auth);
       }},
      {"quit_app", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         env.shell.exit(0);
         return std::string("null");
       }},
      {"list_history", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return library::history_list_to_json(library::list_history(*env.state.history));
       }},
      {"hide_popover", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         hide_popover(env.shell);
         return std::string("null");
       }},
      // A toggle that the page refuses while the popover is hidden must be seen.
      {"show_popover", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         bring_popover_forward(env.shell);
         return std::string("null");
       }},
      {"sign_in_email", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(email, args.text("email"));
         TRY_ARG(password, args.text("password"));
         return sign_in_email_command(*env.state.auth, email, password);
       }},
      {"add_live_note", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(text, args.text("text"));
         TRY_ARG(is_highlight, args.boolean("isHighlight"));
         // The reply carries the stored note, the same JSON that add_live_note also announces as
         // an event, so the calling page gets it both ways.
         auto note = add_live_note(env.shell, env.state, env.services, text, is_highlight);
         if (!note) return Error{note.error()};
         return recording::live_note_to_json(*note);
       }},
      {"sign_in_google", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return sign_in_google_command(env.shell, *env.state.auth);
       }},
      // Off the window thread: the start waits up to 3 s for the capture, and key
      // presses in that time must reach the page, which ignores them as a toggle
      // already under way.
      {"start_recording", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(title, args.text("title"));
         TRY_ARG(capture_system, args.boolean("captureSystem"));
         TRY_ARG(capture_mic, args.boolean("captureMic"));
         TRY_ARG(mic_device_id, args.optional_text("micDeviceId"));
         auto started = start_recording(env.shell, env.state, env.services,
                                        {title, capture_system, capture_mic, mic_device_id});
         // Following begins only once the recorder runs; a refused start has no recording to
         // follow, and its error goes straight to the reply.
         if (started)
           RecorderStatusPush::follow_recording(env.state.status_push, env.shell, env.state.recorder, env.services);
         return null_or_error(started);
       }},
      {"retry_sync_item", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(id, args.text("id"));
         return retry_sync_item_command(upload_env(env), id);
       }},
      {"list_microphones", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return recording::microphones_to_json(recording::list_microphones(env.services.capture));
       }},
      {"check_for_updates", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         // A failed check is an error reply, distinct from a successful check, whose result is
         // always sent as JSON.
         auto result = check_for_updates(env.services.settings);
         if (!result) return Error{result.error()};
         return update_check_result_to_json(*result);
       }},
      {"open_external_url", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(url, args.text("url"));
         // An address that is not http or https comes back as an error here, without the shell
         // being asked to open it.
         return null_or_error(open_external_url(env.shell, url));
       }},
      {"set_popover_pinned", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(pinned, args.boolean("pinned"));
         // Written through the pointer, because env.state itself is only this call's copy and is
         // gone once the command has run.
         env.state.popover_pinned->store(pinned);
         return std::string("null");
       }},
      {"start_apple_sign_in", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return start_apple_sign_in_command(env.shell, *env.state.auth);
       }},
      {"get_recorder_status", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return recording::recorder_status_to_json(recording::get_recorder_status(*env.state.recorder, env.services.clock));
       }},
      {"get_account_snapshot", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return get_account_snapshot_command(*env.state.auth);
       }},
      {"get_autostart_enabled", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         // A failed query can't be told apart from a disabled autostart here: both answer false.
         return json_boolean(get_autostart_enabled(env.shell));
       }},
      {"set_autostart_enabled", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(enabled, args.boolean("enabled"));
         auto now = set_autostart_enabled(env.shell, enabled);
         if (!now) return Error{now.error()};
         // Answers with the registration as read back after the change, which may differ from the
         // `enabled` the page asked for.
         return json_boolean(*now);
       }},
      {"stop_and_sync_recording", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(target_kind, args.text("targetKind"));
         TRY_ARG(team_id, args.optional_text("teamId"));
         TRY_ARG(folder_id, args.optional_text("folderId"));
         TRY_ARG(destination_label, args.text("destinationLabel"));
         // The environment is a temporary that lasts until this call returns. That is enough,
         // because the upload task copies the state and keeps only a reference to the shell.
         return stop_and_sync_recording_command(upload_env(env),
                                                      {target_kind, team_id, folder_id, destination_label});
       }},
      {"set_upload_destination", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(target_kind, args.text("targetKind"));
         TRY_ARG(team_id, args.optional_text("teamId"));
         TRY_ARG(folder_id, args.optional_text("folderId"));
         TRY_ARG(destination_label, args.text("destinationLabel"));
         // Only stores the choice; no recording or upload is touched. The four values are the
         // same, in the same order, as those stop_and_sync_recording receives.
         env.state.chosen_destination->set({target_kind, team_id, folder_id, destination_label});
         return std::string("null");
       }},
      {"list_orphaned_recordings", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         // Scans anew on each call, so the list reflects the recorder, the busy marks and the
         // history as they are now.
         return json::array_of(find_orphaned_recordings(env.state), library::orphaned_recording_to_json);
       }},
      {"open_microphone_settings", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return null_or_error(open_microphone_settings(env.shell));
       }},
      {"recover_orphaned_recording", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(id, args.text("id"));
         TRY_ARG(target_kind, args.text("targetKind"));
         TRY_ARG(team_id, args.optional_text("teamId"));
         TRY_ARG(folder_id, args.optional_text("folderId"));
         TRY_ARG(destination_label, args.text("destinationLabel"));
         // `id` is looked up in a fresh scan, so an id from a list the page fetched earlier fails
         // with a message if that recording is no longer an orphan.
         return recover_orphaned_recording_command(upload_env(env), id,
                                                         {target_kind, team_id, folder_id, destination_label});
       }},
      {"discard_orphaned_recording", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(id, args.text("id"));
         // Gives no outcome, so the reply is null whether a file was deleted or the id matched
         // nothing.
         discard_orphaned_recording(env.state, id);
         return std::string("null");
       }},
      {"read_audio_preview_data_url", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(file_path, args.text("filePath"));
         auto url = library::read_audio_preview_data_url(file_path);
         if (!url) return Error{url.error()};
         // The data URL is plain text, and a reply must be JSON, so it is turned into a JSON
         // string; the other bodies get ready JSON from their converters.
         return json::quote(*url);
       }},
  };
  return table;
}

}  // namespace corvamote::app
