/*
 * Drives the command layer through invoke_handler, mostly by way of CommandHarness, whose call
 * gives back the reply as an ok flag and a body text. A call passes through a fixed path: the name
 * is looked up whole, the arguments are read from JSON, then the command acts on the shell or on
 * the shared state. The tests check that a failure in the first two stages yields an exact error
 * text and no side effect. Commands marked inline_call in command_table and the task commands are
 * told apart there by mode, and the last test checks that a task command replies from another
 * thread.
 */
#include "app/commands/invoke_handler.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/commands/command_table.h"
#include "command_harness.h"

namespace corvamote::app {
namespace {

using testing::CommandHarness;

// Pins the table from both sides: a command added, removed, renamed or moved to the other mode
// fails here, so the lists below have to change together with command_table. The split is 17
// inline commands and 9 task commands.
TEST(CommandTable, HasTheTwentySixCommandsWithTheirModes) {
  const std::set<std::string> inline_commands{
      "sign_out",          "quit_app",           "list_history",          "hide_popover",       "show_popover",
      "add_live_note",     "list_microphones",      "open_external_url",
      "set_popover_pinned", "get_recorder_status", "get_autostart_enabled", "set_autostart_enabled",
      "list_orphaned_recordings", "open_microphone_settings", "discard_orphaned_recording",
      "read_audio_preview_data_url", "set_upload_destination"};
  const std::set<std::string> task_commands{
      "sign_in_email",   "sign_in_google",          "start_apple_sign_in",  "get_account_snapshot",
      "check_for_updates", "start_recording",   "stop_and_sync_recording", "retry_sync_item", "recover_orphaned_recording"};
  std::set<std::string> seen_inline, seen_task;
  for (const auto& spec : command_table()) {
    (spec.mode == CommandMode::inline_call ? seen_inline : seen_task).insert(std::string(spec.name));
  }
  // The sets swallow duplicates, so a name entered twice in the same mode would go unnoticed by
  // the two comparisons below. The raw row count catches it.
  EXPECT_EQ(command_table().size(), 26u);
  EXPECT_EQ(seen_inline, inline_commands);
  EXPECT_EQ(seen_task, task_commands);
}

// Near misses of real names: a capital letter, a trailing space, a hyphen for an underscore, all
// capitals, and the empty name. None is trimmed or folded to a match, and the error repeats the
// name as sent, so the empty one gives "Command  not found" with two spaces.
TEST(InvokeHandler, OnlyExactWholeNamesMatch) {
  CommandHarness h;
  for (const char* name : {"Start_recording", "start_recording ", "hide-popover", "", "HIDE_POPOVER"}) {
    auto reply = h.call(name);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, std::string("Command ") + name + " not found");
  }
}

struct ArgCase {
  const char* name;
  const char* command;
  const char* args;
  const char* error;
};

// PrintToStringParamName builds the test name from this output. It must therefore print only
// letters, digits and underscores, and be different for each row.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class ArgumentErrors : public ::testing::TestWithParam<ArgCase> {};

// Both windows are added so that a command that ran despite its bad arguments would leave a trace
// in their operations. Events, exit status and the pinned flag cover the other effects a command
// could have here.
TEST_P(ArgumentErrors, RejectWithTheExactTextAndRunNothing) {
  CommandHarness h;
  auto main = h.shell.add_window("main");
  auto hud = h.shell.add_window("hud");
  const auto& c = GetParam();
  auto reply = h.call(c.command, c.args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, c.error);
  EXPECT_TRUE(h.shell.events().empty());
  EXPECT_TRUE(main->operations().empty());
  EXPECT_TRUE(hud->operations().empty());
  EXPECT_FALSE(h.shell.exit_status.has_value());
  EXPECT_FALSE(h.state.popover_pinned->load());
}

// The rows cover keys that are missing and values of the wrong JSON type. Keys match exactly, so
// is_highlight counts as a missing isHighlight. One error is reported per call:
// {"captureSystem":true} lacks both title and captureMic, and the text names title. The wrong
// value is described by its JSON kind, with numbers, booleans and strings quoted back, and strings
// escaped again, while null, map and sequence appear by kind alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentErrors,
    ::testing::Values(
        ArgCase{"add_live_note_without_isHighlight", "add_live_note", R"({"text":"x"})",
                "invalid args `isHighlight` for command `add_live_note`: command add_live_note missing required key "
                "isHighlight"},
        ArgCase{"add_live_note_with_snake_case_is_highlight", "add_live_note", R"({"text":"x","is_highlight":true})",
                "invalid args `isHighlight` for command `add_live_note`: command add_live_note missing required key "
                "isHighlight"},
        ArgCase{"start_recording_without_title", "start_recording", R"({"captureSystem":true})",
                "invalid args `title` for command `start_recording`: command start_recording missing required key "
                "title"},
        ArgCase{"start_recording_with_null_title", "start_recording", R"({"title":null,"captureSystem":true,"captureMic":true})",
                "invalid args `title` for command `start_recording`: invalid type: null, expected a string"},
        ArgCase{"start_recording_with_numeric_micDeviceId", "start_recording", R"({"title":"t","captureSystem":true,"captureMic":true,"micDeviceId":5})",
                "invalid args `micDeviceId` for command `start_recording`: invalid type: integer `5`, expected a "
                "string"},
        ArgCase{"start_recording_with_text_captureSystem", "start_recording", R"({"title":"t","captureSystem":"yes","captureMic":true})",
                "invalid args `captureSystem` for command `start_recording`: invalid type: string \"yes\", expected "
                "a boolean"},
        ArgCase{"set_popover_pinned_to_5", "set_popover_pinned", R"({"pinned":5})",
                "invalid args `pinned` for command `set_popover_pinned`: invalid type: integer `5`, expected a "
                "boolean"},
        ArgCase{"set_popover_pinned_to_minus_3", "set_popover_pinned", R"({"pinned":-3})",
                "invalid args `pinned` for command `set_popover_pinned`: invalid type: integer `-3`, expected a "
                "boolean"},
        ArgCase{"set_popover_pinned_to_1_5", "set_popover_pinned", R"({"pinned":1.5})",
                "invalid args `pinned` for command `set_popover_pinned`: invalid type: floating point `1.5`, "
                "expected a boolean"},
        ArgCase{"set_popover_pinned_to_null", "set_popover_pinned", R"({"pinned":null})",
                "invalid args `pinned` for command `set_popover_pinned`: invalid type: null, expected a boolean"},
        ArgCase{"set_popover_pinned_to_a_quoted_text", "set_popover_pinned", R"({"pinned":"say \"hi\"\n"})",
                "invalid args `pinned` for command `set_popover_pinned`: invalid type: string \"say \\\"hi\\\"\\n\", "
                "expected a boolean"},
        ArgCase{"sign_in_email_with_object_email", "sign_in_email", R"({"email":{},"password":"p"})",
                "invalid args `email` for command `sign_in_email`: invalid type: map, expected a string"},
        ArgCase{"sign_in_email_with_array_password", "sign_in_email", R"({"email":"e","password":[1]})",
                "invalid args `password` for command `sign_in_email`: invalid type: sequence, expected a string"},
        ArgCase{"open_external_url_with_boolean_url", "open_external_url", R"({"url":true})",
                "invalid args `url` for command `open_external_url`: invalid type: boolean `true`, expected a "
                "string"},
        ArgCase{"stop_and_sync_recording_without_destinationLabel", "stop_and_sync_recording", R"({"targetKind":"personal","teamId":null})",
                "invalid args `destinationLabel` for command `stop_and_sync_recording`: command "
                "stop_and_sync_recording missing required key destinationLabel"},
        ArgCase{"recover_orphaned_recording_with_numeric_teamId", "recover_orphaned_recording", R"({"id":"a","targetKind":"team","teamId":7,"destinationLabel":"x"})",
                "invalid args `teamId` for command `recover_orphaned_recording`: invalid type: integer `7`, expected "
                "a string"},
        ArgCase{"read_audio_preview_data_url_with_snake_case_file_path", "read_audio_preview_data_url", R"({"file_path":"/tmp/x.wav"})",
                "invalid args `filePath` for command `read_audio_preview_data_url`: command "
                "read_audio_preview_data_url missing required key filePath"}),
    ::testing::PrintToStringParamName());

// With a bytes payload there is no object to look keys up in, so the error differs from the one
// for a missing key, though it still names the key that was wanted.
TEST(InvokeHandler, BytesPayloadFailsAtTheFirstKey) {
  CommandHarness h;
  auto reply = h.call("retry_sync_item", "", /*bytes_payload=*/true);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "invalid args `id` for command `retry_sync_item`: command retry_sync_item expected a value for key id "
            "but the IPC call used a bytes payload");
}

// A command that takes no arguments must not fail on what came with the call: an empty object,
// JSON null, an empty text that is not JSON at all, and an object with an unknown member get the
// same answer.
TEST(InvokeHandler, CommandsWithoutArgumentsIgnoreAMissingOrOddArgumentsObject) {
  CommandHarness h;
  h.shell.add_window("main");
  for (const char* args : {"{}", "null", "", R"({"unused":[1,2]})"}) {
    auto reply = h.call("hide_popover", args);
    EXPECT_TRUE(reply.ok) << args;
    EXPECT_EQ(reply.body, "null");
  }
}

TEST(InvokeHandler, SetPopoverPinnedStoresTheFlagAndIgnoresOtherMembers) {
  CommandHarness h;
  auto reply = h.call("set_popover_pinned", R"({"pinned":true,"extra":{"a":1}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
  EXPECT_TRUE(h.state.popover_pinned->load());
  // The text "false" is not taken for a boolean. The flag is true at this point, so a rejected
  // call that stored false anyway would show in the next check.
  EXPECT_FALSE(h.call("set_popover_pinned", R"({"pinned":"false"})").ok);
  EXPECT_TRUE(h.state.popover_pinned->load());
  EXPECT_TRUE(h.call("set_popover_pinned", R"({"pinned":false})").ok);
  EXPECT_FALSE(h.state.popover_pinned->load());
}

TEST(InvokeHandler, HidePopoverHidesMainAndQuitAsksForExitZero) {
  CommandHarness h;
  auto main = h.shell.add_window("main");
  EXPECT_TRUE(h.call("hide_popover").ok);
  EXPECT_FALSE(main->visible());
  auto reply = h.call("quit_app");
  EXPECT_TRUE(reply.ok);
  // The exit status is optional and an empty one does not equal 0, so this also fails if no exit
  // was requested.
  EXPECT_EQ(h.shell.exit_status, 0);
}

TEST(InvokeHandler, ShowPopoverShowsAndFocusesAHiddenPopoverWhereItBelongs) {
  CommandHarness h;
  // The window starts hidden, so being visible afterwards can only come from the command. The
  // position check below asks only that one was set, not which.
  auto main = h.shell.add_window("main", false);
  auto reply = h.call("show_popover");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->focused());
  EXPECT_TRUE(main->position());
}

// Having no window to hide is not an error: the reply is the same as after a real hide.
TEST(InvokeHandler, HidePopoverWithoutAMainWindowStillAnswers) {
  CommandHarness h;
  auto reply = h.call("hide_popover");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
}

// Calls invoke_handler directly because the test needs to see the thread on which the reply
// callback runs. The numeric id makes the command end at its argument check, so no recording is
// needed, and it shows that even this early error comes from the other thread.
TEST(InvokeHandler, TaskCommandsRunOffTheCallingThreadAndReply) {
  CommandHarness h;
  auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::promise<platform::CommandReply> replied;
  invoke_handler(h.shell, h.state, h.services,
                 platform::CommandCall{"recover_orphaned_recording", R"({"id":5})", false,
                                       [&](platform::CommandReply r) {
                                         // Stored before set_value, which synchronises with get
                                         // below. In the opposite order the test could read ran_on
                                         // while it is still being written.
                                         ran_on = std::this_thread::get_id();
                                         replied.set_value(std::move(r));
                                       }});
  auto reply = replied.get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(reply.body,
            "invalid args `id` for command `recover_orphaned_recording`: invalid type: integer `5`, expected a "
            "string");
}

}  // namespace
}  // namespace corvamote::app
