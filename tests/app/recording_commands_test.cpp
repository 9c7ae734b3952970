/*
 * Calls the recording commands by name with JSON arguments, the way a page does, and checks four
 * places: the reply, the operations each fake window was given, the events broadcast and the
 * recorder's own status. The tests share one fixture, whose harness carries the shell, the clock,
 * the task runner and the recorder. Time passes for the recorder only as a test advances that
 * clock, so stopping a recording needs a second thread to keep it moving. The recovery tests also
 * read the live recording file, which a background task writes after the reply, so they wait for
 * its content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "command_harness.h"
#include "library/live_recording_file.h"
#include "support/eventually.h"
#include "support/temp_data_home.h"

namespace corvamote::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* start_args = R"({"title":"Weekly sync","captureSystem":true,"captureMic":false})";

class RecordingCommandsTest : public ::testing::Test {
 protected:
  // A test may end with its recording still running. Stopping waits on the fake clock, so the stop
  // runs on another thread while this one moves the clock on; called directly here it would block
  // for good. With no recording there is nothing to stop.
  void TearDown() override {
    if (!recording::active_recording_id(*h.state.recorder)) return;
    auto stopping = std::async(std::launch::async, [&] { return recording::recorder_stop(*h.state.recorder, h.clock); });
    // The clock runs no faster than real time: a busy machine may keep the
    // capture threads waiting that long before they run.
    while (stopping.wait_for(5ms) != std::future_status::ready) h.clock.advance(5ms);
  }
  // The strip starts hidden, so a "show" in its operations comes from the command under test. Its
  // width decides where it is centred: 440 wide with its left edge at 740 puts its middle at 740 +
  // 220 = 960.
  std::shared_ptr<platform::fake::FakeWindow> add_hud() {
    auto hud = h.shell.add_window("hud", false);
    hud->size = platform::PhysicalSize{440, 56};
    return hud;
  }

  // Declared before the harness, so the temporary data folder is in place before the harness is
  // built and is removed only after it is gone.
  testing::TempDataHome home;
  testing::CommandHarness h;
};

// A start from the hotkey or the tray that fails while the popover is hidden
// shows the popover, where the page puts the error.
TEST_F(RecordingCommandsTest, ARefusedStartBringsThePopoverForwardAndShowsNothingElse) {
  auto hud = add_hud();
  auto main = h.shell.add_window("main", false);
  auto reply = h.call("start_recording", R"({"title":"x","captureSystem":false,"captureMic":false})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Enable at least one audio source (System Audio or Microphone).");
  // The move comes before the show, so the popover appears in its corner and not where it last
  // was.
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"move 1546,446", "show", "focus"}));
  EXPECT_TRUE(hud->operations().empty());
  EXPECT_TRUE(h.shell.events().empty());
  EXPECT_FALSE(recording::active_recording_id(*h.state.recorder));

  // A popover already open stays where it is and takes the focus.
  h.call("start_recording", R"({"title":"x","captureSystem":false,"captureMic":false})");
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"move 1546,446", "show", "focus", "focus"}));
}

TEST_F(RecordingCommandsTest, AStartShowsTheHudAtTheTopCentreAndAnnouncesItOnce) {
  auto hud = add_hud();
  auto reply = h.call("start_recording", start_args);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_TRUE(recording::active_recording_id(*h.state.recorder));
  // No "focus" in the list: the strip appears without taking the keyboard from the window in use.
  EXPECT_EQ(hud->operations(), (std::vector<std::string>{"move 740,16", "show"}));
  EXPECT_FALSE(hud->focused());
  // The clock has not moved since the start, so the status push has not reached a step and the
  // announcement stands alone.
  ASSERT_EQ(h.shell.events().size(), 1u);
  EXPECT_EQ(h.shell.events()[0].name, "recording-state-changed");
  EXPECT_EQ(h.shell.events()[0].payload_json, "true");

  // A second start is refused and changes nothing.
  auto again = h.call("start_recording", start_args);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.body, "Recording already in progress.");
  EXPECT_EQ(hud->operations().size(), 2u);
  EXPECT_EQ(h.shell.events().size(), 1u);
}

TEST_F(RecordingCommandsTest, AStartWithoutAHudWindowStillAnnouncesIt) {
  auto reply = h.call("start_recording", R"({"title":"","captureSystem":false,"captureMic":true,"micDeviceId":null})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  ASSERT_EQ(h.shell.events().size(), 1u);
  EXPECT_EQ(h.shell.events()[0].payload_json, "true");
}

TEST_F(RecordingCommandsTest, ANoteWhileIdleIsRefusedWithoutAnEvent) {
  auto reply = h.call("add_live_note", R"({"text":"hello","isHighlight":false})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Not currently recording");
  EXPECT_TRUE(h.shell.events().empty());
}

TEST_F(RecordingCommandsTest, ANoteIsStoredAnnouncedAndReturned) {
  ASSERT_TRUE(h.call("start_recording", start_args).ok);
  // With no window added the status push has nobody to tell, so these 12.5 seconds add no event
  // and the count below is start plus note.
  h.clock.advance(12500ms);
  auto reply = h.call("add_live_note", R"({"text":"   ","isHighlight":true})");
  ASSERT_TRUE(reply.ok) << reply.body;
  // A highlight whose text is only blanks gets the default text. The offset is the clock's
  // distance from the start: 12,500 ms give 12.5.
  EXPECT_EQ(reply.body, R"({"text":"Key moment","offsetSeconds":12.5,"isHighlight":true})");
  auto events = h.shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "live-note-added");
  // The event carries exactly the JSON of the reply, so listeners and the caller see the same
  // note.
  EXPECT_EQ(events[1].payload_json, reply.body);
  auto status = recording::get_recorder_status(*h.state.recorder, h.clock);
  ASSERT_EQ(status.live_notes.size(), 1u);
  EXPECT_EQ(status.live_notes[0].text, "Key moment");
}

// What was typed is kept in the data folder as it comes, so that a crash
// cannot take it: the title from the start, then every note.
TEST_F(RecordingCommandsTest, TheTitleAndEveryNoteAreKeptForRecoveryWhileTheRecordingRuns) {
  ASSERT_TRUE(h.call("start_recording", start_args).ok);
  const auto id = *recording::active_recording_id(*h.state.recorder);
  // The command replies before the file is written, so the test polls for it.
  ASSERT_TRUE(testing::eventually([&] { return library::read_live_recording_file(id).has_value(); })) << "nothing kept at the start";
  auto kept = library::read_live_recording_file(id);
  EXPECT_EQ(kept->title, "Weekly sync");
  EXPECT_TRUE(kept->live_notes.empty());

  // The number is spliced between two raw strings: n = 0 gives {"text":"note
  // 0","isHighlight":false}.
  for (int n = 0; n < 20; ++n)
    ASSERT_TRUE(h.call("add_live_note", R"({"text":"note )" + std::to_string(n) + R"(","isHighlight":false})").ok);
  ASSERT_TRUE(h.call("add_live_note", R"({"text":"","isHighlight":true})").ok);
  // Twenty numbered notes and one highlight make 21. Waiting for the full count matters because a
  // read in between may find an earlier state of the file.
  ASSERT_TRUE(testing::eventually([&] {
    auto now = library::read_live_recording_file(id);
    return now && now->live_notes.size() == 21u;
  }));
  kept = library::read_live_recording_file(id);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->live_notes.size(), 21u);
  // The order of the calls is kept, although each write is done in the background: index 19 is the
  // last numbered note and index 20 the highlight.
  EXPECT_EQ(kept->live_notes[19].text, "note 19");
  EXPECT_EQ(kept->live_notes[20].text, "Key moment");
  EXPECT_TRUE(kept->live_notes[20].isHighlight);
  // The recordings folder holds no entry under this id while the recording still runs; the notes
  // live in the recovery file alone.
  EXPECT_FALSE(std::filesystem::exists(home.recordings() / (id + ".json")));
}

TEST_F(RecordingCommandsTest, ANoteThatCannotBeKeptForRecoveryIsStillTakenAndTheFailureIsLogged) {
  std::filesystem::create_directories(home.data_dir());
  // A plain file under the folder's name makes every write below it fail with "Not a directory".
  std::ofstream(home.data_dir() / "live-recordings") << "in the folder's place";
  ASSERT_TRUE(h.call("start_recording", start_args).ok);

  ::testing::internal::CaptureStderr();
  auto reply = h.call("add_live_note", R"({"text":"Decision","isHighlight":false})");
  // The status push ends as at the program's end; then the tasks' writes are done.
  h.services.shutdown.request_stop();
  // The log is complete only once the tasks are idle, so this comes before the captured text is
  // taken. Without the shutdown request above it would wait for the status push, which lasts as
  // long as the recording.
  h.tasks.wait_idle();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(recording::get_recorder_status(*h.state.recorder, h.clock).live_notes.size(), 1u);
  EXPECT_NE(logged.find("could not be kept for recovery"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Not a directory"), std::string::npos) << logged;
}

}  // namespace
}  // namespace corvamote::app
