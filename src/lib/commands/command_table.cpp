#include "lib/commands/command_table.h"

#include "auth/account_commands.h"
#include "lib/recorder_json.h"
#include "lib/update_check.h"
#include "lib/window_placement.h"
#include "sync/upload_commands.h"

namespace corvamote {

namespace {

using Mode = CommandMode;

// The answer of a command whose body this build does not have yet.
Error not_available(std::string_view command) {
  return fail("The command " + std::string(command) + " is not available yet.");
}

#define TRY_ARG(var, expr)              \
  auto var##_arg = (expr);              \
  if (!var##_arg) return Error{var##_arg.error()}; \
  [[maybe_unused]] auto var = std::move(var##_arg).value()

sync::UploadCommandEnv upload_env(CommandEnv& env) { return {env.shell, env.state, env.services.clock}; }

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table{
      {"sign_out", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return auth::sign_out_command(*env.state.auth);
       }},
      {"quit_app", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         env.shell.exit(0);
         return std::string("null");
       }},
      {"list_history", Mode::inline_call,
       [](const CommandArgs&, CommandEnv&) -> Result<std::string> { return not_available("list_history"); }},
      {"hide_popover", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         hide_popover(env.shell);
         return std::string("null");
       }},
      {"sign_in_email", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(email, args.text("email"));
         TRY_ARG(password, args.text("password"));
         return auth::sign_in_email_command(*env.state.auth, email, password);
       }},
      {"add_live_note", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(text, args.text("text"));
         TRY_ARG(is_highlight, args.boolean("isHighlight"));
         return not_available("add_live_note");
       }},
      {"sign_in_google", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return auth::sign_in_google_command(env.shell, *env.state.auth);
       }},
      {"start_recording", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(title, args.text("title"));
         TRY_ARG(capture_system, args.boolean("captureSystem"));
         TRY_ARG(capture_mic, args.boolean("captureMic"));
         TRY_ARG(mic_device_id, args.optional_text("micDeviceId"));
         return not_available("start_recording");
       }},
      {"retry_sync_item", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(id, args.text("id"));
         return sync::retry_sync_item_command(upload_env(env), id);
       }},
      {"list_microphones", Mode::inline_call,
       [](const CommandArgs&, CommandEnv&) -> Result<std::string> { return not_available("list_microphones"); }},
      {"check_for_updates", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         auto result = check_for_updates(env.services.settings);
         if (!result) return Error{result.error()};
         return update_check_result_to_json(*result);
       }},
      {"open_external_url", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(url, args.text("url"));
         return not_available("open_external_url");
       }},
      {"set_popover_pinned", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(pinned, args.boolean("pinned"));
         env.state.popover_pinned->store(pinned);
         return std::string("null");
       }},
      {"start_apple_sign_in", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return auth::start_apple_sign_in_command(env.shell, *env.state.auth);
       }},
      {"get_recorder_status", Mode::inline_call,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return recorder_status_to_json(get_recorder_status(*env.state.recorder, env.services.clock));
       }},
      {"get_account_snapshot", Mode::task,
       [](const CommandArgs&, CommandEnv& env) -> Result<std::string> {
         return auth::get_account_snapshot_command(*env.state.auth);
       }},
      {"get_autostart_enabled", Mode::inline_call,
       [](const CommandArgs&, CommandEnv&) -> Result<std::string> { return not_available("get_autostart_enabled"); }},
      {"set_autostart_enabled", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(enabled, args.boolean("enabled"));
         return not_available("set_autostart_enabled");
       }},
      {"stop_and_sync_recording", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(target_kind, args.text("targetKind"));
         TRY_ARG(team_id, args.optional_text("teamId"));
         TRY_ARG(folder_id, args.optional_text("folderId"));
         TRY_ARG(destination_label, args.text("destinationLabel"));
         return sync::stop_and_sync_recording_command(upload_env(env),
                                                      {target_kind, team_id, folder_id, destination_label});
       }},
      {"list_orphaned_recordings", Mode::inline_call,
       [](const CommandArgs&, CommandEnv&) -> Result<std::string> {
         return not_available("list_orphaned_recordings");
       }},
      {"open_microphone_settings", Mode::inline_call,
       [](const CommandArgs&, CommandEnv&) -> Result<std::string> {
         return not_available("open_microphone_settings");
       }},
      {"recover_orphaned_recording", Mode::task,
       [](const CommandArgs& args, CommandEnv& env) -> Result<std::string> {
         TRY_ARG(id, args.text("id"));
         TRY_ARG(target_kind, args.text("targetKind"));
         TRY_ARG(team_id, args.optional_text("teamId"));
         TRY_ARG(folder_id, args.optional_text("folderId"));
         TRY_ARG(destination_label, args.text("destinationLabel"));
         return sync::recover_orphaned_recording_command(upload_env(env), id,
                                                         {target_kind, team_id, folder_id, destination_label});
       }},
      {"discard_orphaned_recording", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(id, args.text("id"));
         return not_available("discard_orphaned_recording");
       }},
      {"read_audio_preview_data_url", Mode::inline_call,
       [](const CommandArgs& args, CommandEnv&) -> Result<std::string> {
         TRY_ARG(file_path, args.text("filePath"));
         return not_available("read_audio_preview_data_url");
       }},
  };
  return table;
}

}  // namespace corvamote
