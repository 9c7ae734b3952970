// The three upload commands, called through the dispatcher as the pages call
// them: a real recorder with a scripted capture backend, real WAV files, the
// stand-in services, the object store and a fake shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "app/commands/orphan_commands.h"
#include "app/events.h"
#include "app/recording_at_exit.h"
#include "library/live_recording_file.h"
#include "support/small_filesystem.h"
#include "support/wav_file.h"
#include "upload/upload_world.h"

namespace corvamote::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::CommandReply;
using platform::fake::EmittedEvent;
using testing::UploadWorld;

// The path of an upload's first request. Holding or failing it stops an upload at a known point,
// before any audio has reached the object store.
constexpr const char* kInit = "/account/desktop-inbox/upload-init";

// The arguments for an upload to the personal space. The null teamId is spelled out here, while
// the recovery tests leave the key out; the commands take both forms.
const json kPersonal = {{"targetKind", "personal"}, {"teamId", nullptr}, {"destinationLabel", "My recordings"}};

// Takes the answer out of the future, so it can be called once for each call: get() leaves the
// future without a state, and waiting on it again is undefined.
CommandReply reply_of(std::future<CommandReply>& call) {
  // A throw and not an ASSERT, because ASSERT macros return without a value and need a void
  // function. GoogleTest reports the exception as a failure of the running test.
  if (call.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the command never answered");
  return call.get();
}

// The events every window hears: the recorder's figures, told to one shown
// window at a time while a recording runs, are left out.
std::vector<std::pair<std::string, std::string>> events_of(const platform::fake::FakeShell& shell) {
  // Pairs of name and JSON text in the order of emission, so one comparison with a vector checks
  // which events came, how many, and in what order.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : shell.events())
    if (e.window.empty()) out.emplace_back(e.name, e.payload_json);
  return out;
}

// The payloads are JSON texts: false here is the serialized boolean and null below is the
// serialized null, not strings that hold these words.
const std::pair<std::string, std::string> kStopped{events::recording_state_changed, "false"};
const std::pair<std::string, std::string> kHistoryUpdated{events::history_updated, "null"};

// The local time to the minute, in the form a recovered meeting carries in its title. The text
// takes 16 characters, as in 2024-05-01 09:30, so the buffer of 32 also has room for the
// terminator.
std::string local_minute(std::time_t at) {
  std::tm local{};
  ::localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// What the orphan list shows.
std::vector<std::string> orphan_ids(const UploadWorld& world) {
  // Keeps the order in which the search returns the orphans and asks anew on each call, so a test
  // can compare the list before and after a command.
  std::vector<std::string> ids;
  for (const auto& orphan : find_orphaned_recordings(world.state)) ids.push_back(orphan.id);
  return ids;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own world: an empty
// history, no events and no requests.
class UploadCommands : public ::testing::Test {
 protected:
  // The path as the history stores it, the id followed by .wav in the recordings folder. Tests
  // compare it with file_path as plain text, so both must be spelled the same way.
  std::string file_of(const std::string& id) const { return (world.recordings() / (id + ".wav")).string(); }
  // A history item as a failed upload left it.
  void add_failed_item(const std::string& id, const std::string& file_path) {
    // The start time is in milliseconds and the duration in seconds. The retry test finds these
    // values again in the upload's first request, so changing them here means changing them there.
    // A new id goes to the front of the history: the item added last is listed first.
    library::upsert_history_item(*world.history, library::HistoryItem{id, "Stand-up " + id, file_path, 1'700'000'000'000, 12.5,
                                                    "My recordings", "personal", std::nullopt, std::nullopt,
                                                    {{"Blocker", 3.25, true}}, "failed", "Relay init failed"});
  }

  UploadWorld world;
};

// Follows one stop through both of its phases: the part that ends before the answer, and the
// upload that goes on behind it. The held request separates the two, so the state in between can
// be checked without a race.
TEST_F(UploadCommands, StopAnswersOnceTheItemIsStoredAndItsUploadToThePersonalSpaceGoesOn) {
  const std::string id = world.record_briefly();
  ASSERT_TRUE(recording::recorder_add_note(*world.recorder, "Agenda", false, system_clock()));
  // Set before the stop is called, since the upload may send its first request before the answer
  // is read here.
  world.hold_next(kInit);

  // The answer does not wait for the upload: stopped, announced and stored
  // as syncing, while the upload's first request is still held.
  auto call = world.call("stop_and_sync_recording", kPersonal);
  // The request is not released until later, so a command that waited for its upload would run
  // into the 60 seconds of reply_of and fail here.
  auto reply = reply_of(call);
  ASSERT_TRUE(reply.ok) << reply.body;
  // The upload is now known to have started and to be waiting, so the missing history event below
  // is no matter of timing.
  world.wait_until_held(1);
  EXPECT_EQ(events_of(world.shell), (std::vector{kStopped}));
  EXPECT_FALSE(world.shell.fake_window("hud")->visible());
  EXPECT_FALSE(recording::active_recording_id(*world.recorder));
  EXPECT_EQ(json::parse(reply.body).at("sync_state"), "syncing");
  // Compared as text: the answer is exactly the stored item, and the history is a list with that
  // one item in it.
  EXPECT_EQ(world.history_json(), "[" + reply.body + "]");

  world.services.maker().release();
  ASSERT_TRUE(world.shell.wait_for_events(2, 60s));
  EXPECT_EQ(events_of(world.shell), (std::vector{kStopped, kHistoryUpdated}));

  auto item = json::parse(world.history_json()).at(0);
  EXPECT_EQ(item.at("id"), id);
  EXPECT_EQ(item.at("title"), "Design review");
  EXPECT_EQ(item.at("file_path"), file_of(id));
  EXPECT_EQ(item.at("target_kind"), "personal");
  EXPECT_EQ(item.at("team_id"), nullptr);
  EXPECT_EQ(item.at("folder_id"), nullptr);
  EXPECT_EQ(item.at("destination_label"), "My recordings");
  EXPECT_EQ(item.at("live_notes").size(), 1u);
  EXPECT_EQ(item.at("sync_state"), "synced");
  EXPECT_EQ(item.at("sync_error"), nullptr);
  // The finished upload updated the item stored by the stop; it did not add a second one.
  EXPECT_EQ(library::list_history(*world.history).size(), 1u);

  const std::string audio = testing::read_file(file_of(id));
  // 44 bytes are the WAV header. At 32,000 bytes a second, the further 3,200 bytes are a tenth of
  // a second of audio, so an almost empty file does not pass.
  EXPECT_GT(audio.size(), 44u + 3200u);
  // With == inside EXPECT_TRUE a difference is reported as false; EXPECT_EQ would print the audio
  // bytes of both sides.
  EXPECT_TRUE(world.stored_object(world.uploads().at("inboxItems").at(0).at("key")) == audio);
}

// An upload to a team ends up in the published list and not among the inbox items, and the folder
// must arrive both in the stored item and at the service.
TEST_F(UploadCommands, StopAndSyncUploadsIntoATeamFolder) {
  const std::string id = world.record_briefly();
  auto call = world.call("stop_and_sync_recording", {{"targetKind", "team"},
                                                     {"teamId", "t1"},
                                                     {"folderId", "f1"},
                                                     {"destinationLabel", "Design team / Reviews"}});
  auto reply = reply_of(call);
  ASSERT_TRUE(reply.ok) << reply.body;
  ASSERT_TRUE(world.shell.wait_for_events(2, 60s));
  EXPECT_EQ(events_of(world.shell), (std::vector{kStopped, kHistoryUpdated}));
  auto item = library::list_history(*world.history).at(0);
  EXPECT_EQ(item.team_id, "t1");
  EXPECT_EQ(item.folder_id, "f1");
  EXPECT_EQ(item.sync_state, "synced");

  auto published = world.uploads().at("published").at(0);
  EXPECT_EQ(published.at("teamId"), "t1");
  EXPECT_EQ(published.at("folderId"), "f1");
  EXPECT_EQ(published.at("sourceLocalRecordingId"), id);
  EXPECT_EQ(published.at("title"), "Design review");
  // No note was taken during this recording, and the published entry then has no such key at all,
  // not an empty list.
  EXPECT_FALSE(published.contains("liveNotes"));
  EXPECT_TRUE(world.stored_object(published.at("key")) == testing::read_file(file_of(id)));
}

TEST_F(UploadCommands, StopWhileNothingIsRecordedHidesTheHudAndAnnouncesNothing) {
  auto call = world.call("stop_and_sync_recording", kPersonal);
  auto reply = reply_of(call);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Not currently recording");
  // The complete list of operations: hiding is asked for exactly once even though no recording
  // ended, and nothing else is done to the window.
  EXPECT_EQ(world.shell.fake_window("hud")->operations(), std::vector<std::string>{"hide"});
  EXPECT_TRUE(world.shell.events().empty());
  EXPECT_TRUE(library::list_history(*world.history).empty());
}

// The arguments are checked before the recorder is touched. A number as teamId ends the command
// with an error that names the field, and the recording, its window and the events stay as they
// were.
TEST_F(UploadCommands, AStopWithABadArgumentLeavesTheRecordingRunning) {
  world.record_briefly(50ms);
  auto call = world.call("stop_and_sync_recording", {{"targetKind", "personal"}, {"teamId", 5}});
  auto reply = reply_of(call);
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("teamId"), std::string::npos) << reply.body;
  EXPECT_TRUE(recording::active_recording_id(*world.recorder));
  EXPECT_TRUE(world.shell.fake_window("hud")->visible());
  EXPECT_TRUE(world.shell.events().empty());
}

TEST_F(UploadCommands, AStopWhoseUploadFailsStoresTheItemAsFailedWithTheMessageAndAnnouncesIt) {
  world.record_briefly();
  // Scripted before the stop, for the same reason as a hold: the upload's first request may be on
  // its way before the command answers.
  world.services.maker().script({{"match", {{"path", kInit}}}, {"status", 503}, {"body", "maintenance"}});
  auto call = world.call("stop_and_sync_recording", kPersonal);
  auto reply = reply_of(call);
  // The command still succeeds, because its answer speaks for the stop and the stored item. The
  // failure of the upload reaches the page through the history event and the item's sync_error.
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(json::parse(reply.body).at("sync_state"), "syncing");
  ASSERT_TRUE(world.shell.wait_for_events(2, 60s));
  EXPECT_EQ(events_of(world.shell), (std::vector{kStopped, kHistoryUpdated}));
  auto stored = library::list_history(*world.history).at(0);
  EXPECT_EQ(stored.sync_state, "failed");
  // The message is put together from the failed step, the status code with its reason phrase, and
  // the body the service sent.
  EXPECT_EQ(stored.sync_error, "Relay init failed (503 Service Unavailable): maintenance");
  EXPECT_FALSE(recording::active_recording_id(*world.recorder));
}

// Back-to-back meetings: the next recording starts and stops while the first
// one's upload is held; both end synced, each in its own item.
TEST_F(UploadCommands, ASecondRecordingStopsWhileTheFirstStillUploads) {
  const std::string first = world.record_briefly();
  world.hold_next(kInit);
  auto stop_first = world.call("stop_and_sync_recording", kPersonal);
  ASSERT_TRUE(reply_of(stop_first).ok);
  // The first upload must have run into the hold before the second recording starts, so that the
  // hold cannot fall on the second upload.
  world.wait_until_held(1);

  const std::string second = world.record_briefly();
  auto stop_second = world.call("stop_and_sync_recording", {{"targetKind", "team"},
                                                            {"teamId", "t1"},
                                                            {"destinationLabel", "Design team"}});
  auto reply = reply_of(stop_second);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(json::parse(reply.body).at("id"), second);

  // The second upload ends while the first is still held.
  ASSERT_TRUE(world.shell.wait_for_events(3, 60s));
  auto history = library::list_history(*world.history);
  // By the third event both stops and one finished upload have been announced, so both items must
  // be stored by now.
  ASSERT_EQ(history.size(), 2u);
  // The newer recording stands first. The order follows when the items were stored, and it is
  // still the same once the first upload has ended too.
  EXPECT_EQ(history[0].id, second);
  EXPECT_EQ(history[0].sync_state, "synced");
  EXPECT_EQ(history[1].id, first);
  EXPECT_EQ(history[1].sync_state, "syncing");
  // A recording stays in the busy set until its own upload is over; the end of the second upload
  // must not remove the first one's entry.
  EXPECT_TRUE(world.history->busy_recordings.snapshot().contains(first));
  EXPECT_TRUE(orphan_ids(world).empty());

  world.services.maker().release();
  ASSERT_TRUE(world.shell.wait_for_events(4, 60s));
  EXPECT_EQ(events_of(world.shell), (std::vector{kStopped, kStopped, kHistoryUpdated, kHistoryUpdated}));
  history = library::list_history(*world.history);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].id, second);
  EXPECT_EQ(history[1].id, first);
  for (const auto& item : history) EXPECT_EQ(item.sync_state, "synced") << item.id;
  // Read right after the last event, so an entry has to leave the busy set before its upload is
  // announced.
  EXPECT_TRUE(world.history->busy_recordings.snapshot().empty());

  const auto uploads = world.uploads();
  // The destinations tell the uploads apart: the first recording went to the personal inbox, the
  // second to the team. Comparing the audio of both shows that the overlapping uploads did not mix
  // up their files.
  EXPECT_TRUE(world.stored_object(uploads.at("inboxItems").at(0).at("key")) == testing::read_file(file_of(first)));
  EXPECT_EQ(uploads.at("published").at(0).at("sourceLocalRecordingId"), second);
  EXPECT_TRUE(world.stored_object(uploads.at("published").at(0).at("key")) == testing::read_file(file_of(second)));
}

// The application ends during a recording: no upload, but the item with its
// title, notes and the destination the page last named, as not uploaded, so
// that the card's retry sends it there.
TEST_F(UploadCommands, ARecordingRunningAtExitIsKeptForARetryToTheChosenDestination) {
  const std::string id = world.record_briefly();
  ASSERT_TRUE(recording::recorder_add_note(*world.recorder, "Agenda", false, system_clock()));
  // The exit has no page to name a destination, so the choice has to be made known while the
  // recording still runs.
  auto chosen = world.call("set_upload_destination", {{"targetKind", "team"},
                                                      {"teamId", "t1"},
                                                      {"folderId", "f1"},
                                                      {"destinationLabel", "Design team / Reviews"}});
  ASSERT_TRUE(reply_of(chosen).ok);

  // Called directly and not through the dispatcher. When it returns the item is already stored, so
  // the checks below need no waiting.
  keep_recording_at_exit(world.state, system_clock());
  EXPECT_FALSE(recording::active_recording_id(*world.recorder));
  // Has to be checked before the retry further down, which does send requests.
  EXPECT_TRUE(world.services.maker().requests().empty());
  EXPECT_TRUE(orphan_ids(world).empty());
  auto history = library::list_history(*world.history);
  ASSERT_EQ(history.size(), 1u);
  const library::HistoryItem& kept = history[0];
  EXPECT_EQ(kept.id, id);
  EXPECT_EQ(kept.title, "Design review");
  EXPECT_EQ(kept.file_path, file_of(id));
  EXPECT_GT(kept.duration_seconds, 0.25);
  ASSERT_EQ(kept.live_notes.size(), 1u);
  EXPECT_EQ(kept.live_notes[0].text, "Agenda");
  EXPECT_EQ(kept.target_kind, "team");
  EXPECT_EQ(kept.team_id, "t1");
  EXPECT_EQ(kept.folder_id, "f1");
  EXPECT_EQ(kept.destination_label, "Design team / Reviews");
  EXPECT_EQ(kept.sync_state, "failed");
  EXPECT_EQ(kept.sync_error, closed_during_recording_error);
  EXPECT_EQ(world.history_json(), "[" + library::history_item_to_json(kept) + "]");

  // Idle, nothing more is stored.
  keep_recording_at_exit(world.state, system_clock());
  EXPECT_EQ(library::list_history(*world.history).size(), 1u);

  // Only the id is passed. Team and folder come from the stored item, which is why the exit has to
  // store them.
  auto retry = world.call("retry_sync_item", {{"id", id}});
  auto reply = reply_of(retry);
  ASSERT_TRUE(reply.ok) << reply.body;
  auto published = world.uploads().at("published").at(0);
  EXPECT_EQ(published.at("teamId"), "t1");
  EXPECT_EQ(published.at("folderId"), "f1");
  EXPECT_EQ(library::list_history(*world.history).at(0).sync_state, "synced");
}

// What the person is shown, as the payload of the error event or as the answer of a failed stop.
// The item itself stores the other text below, which says why it was not uploaded.
constexpr const char* kDiskFullMessage =
    "Recording stopped: the disk is full (No space left on device). What was recorded until then is kept in the "
    "history with its title and notes.";
constexpr const char* kDiskFullReason =
    "Not uploaded: the recording stopped because the disk is full (No space left on device). Retry to upload it.";

// The disk fills during a recording: it ends then, by itself, as a stop
// would end it, and the person hears of it with the popover in front; the
// item keeps the title and notes and waits for a retry.
TEST_F(UploadCommands, AFullDiskStopsTheRecordingAtOnceKeepsItsItemAndTellsThePerson) {
  // Set up before the recording starts, so that its file is created on the small file system. The
  // limit is 49,152 bytes.
  testing::SmallFilesystem filesystem(world.recordings(), 48 * 1024);
  if (!filesystem.failure().empty())
    GTEST_SKIP() << "cannot make a small file system here: " << filesystem.failure();
  // Hidden first, so that a visible and focused popover at the end can only come from the handling
  // of the failure.
  auto popover = world.shell.fake_window("main");
  ASSERT_TRUE(popover->hide());
  // Started through the command and not with record_briefly, which sets no failure handler:
  // without one the recording would not end by itself when the disk fills.
  auto started = world.call("start_recording", {{"title", "Design review"}, {"captureSystem", true}, {"captureMic", false}});
  ASSERT_TRUE(reply_of(started).ok);
  auto note = world.call("add_live_note", {{"text", "Agenda"}, {"isHighlight", false}});
  ASSERT_TRUE(reply_of(note).ok);
  // Read now, because the recorder no longer has an active id once the full disk has ended the
  // recording.
  const std::string id = recording::active_recording_id(*world.recorder).value_or("");

  // 48 KiB hold about 1.5 s of audio; nothing here stops the recording.
  for (int i = 0; i < 3000 && events_of(world.shell).size() < 5; ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives up after 3,000 waits of 10 ms, about 30 seconds. Without this check the
  // indexes below could run past the end of the list.
  ASSERT_GE(events_of(world.shell).size(), 5u) << "the recording went on with a full disk";
  EXPECT_FALSE(recording::active_recording_id(*world.recorder));
  auto events = events_of(world.shell);
  // Exactly five: the first two come before the failure and are not examined here, and the last
  // three are its consequences in their fixed order, with the message after the history update.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2], kStopped);
  EXPECT_EQ(events[3], kHistoryUpdated);
  // The payload is JSON, so dump() adds the quotes and escapes a plain string would lack.
  EXPECT_EQ(events[4], (std::pair<std::string, std::string>{events::recorder_error, json(kDiskFullMessage).dump()}));
  EXPECT_FALSE(world.shell.fake_window("hud")->visible());
  // The popover comes forward once the page has the message.
  for (int i = 0; i < 1000 && !popover->focused(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(popover->visible());
  EXPECT_TRUE(popover->focused());

  auto history = library::list_history(*world.history);
  ASSERT_EQ(history.size(), 1u);
  const library::HistoryItem& kept = history[0];
  EXPECT_EQ(kept.id, id);
  EXPECT_EQ(kept.title, "Design review");
  ASSERT_EQ(kept.live_notes.size(), 1u);
  EXPECT_EQ(kept.live_notes[0].text, "Agenda");
  // 49,152 bytes at 32,000 bytes a second are at most 1.54 seconds, so more than one second means
  // that nearly all the audio that fitted was kept.
  EXPECT_GT(kept.duration_seconds, 1.0);
  EXPECT_EQ(kept.sync_state, "failed");
  EXPECT_EQ(kept.sync_error, kDiskFullReason);
  EXPECT_EQ(world.history_json(), "[" + library::history_item_to_json(kept) + "]");
  EXPECT_TRUE(world.services.maker().requests().empty());
  EXPECT_TRUE(orphan_ids(world).empty());
  auto wav = testing::read_wav(kept.file_path);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  // The header must state exactly the audio that is on the disk. A size from before the failed
  // write, or one that counts the lost bytes, would not match.
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
}

// A stop that comes after the file failed, before anything else heard of it,
// keeps the recording in the same way and answers with the failure.
TEST_F(UploadCommands, AStopOfARecordingWhoseFileFailedKeepsItNotUploadedAndAnswersWithTheFailure) {
  testing::SmallFilesystem filesystem(world.recordings(), 48 * 1024);
  if (!filesystem.failure().empty())
    GTEST_SKIP() << "cannot make a small file system here: " << filesystem.failure();
  // 2.5 seconds need about 80,000 bytes, well over the 49,152 available, so the file has failed by
  // the time the stop is called.
  const std::string id = world.record_briefly(2500ms);  // started without a failure handler
  auto call = world.call("stop_and_sync_recording", kPersonal);
  auto reply = reply_of(call);
  // A failed answer here does not mean that nothing was stored: the item is kept and announced all
  // the same, and the page has to expect both.
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, kDiskFullMessage);
  EXPECT_EQ(events_of(world.shell), (std::vector{kStopped, kHistoryUpdated}));
  auto stored = library::list_history(*world.history).at(0);
  EXPECT_EQ(stored.id, id);
  EXPECT_EQ(stored.title, "Design review");
  // The destination comes from the arguments of this stop, so a later retry goes where the person
  // wanted the recording to go.
  EXPECT_EQ(stored.destination_label, "My recordings");
  EXPECT_EQ(stored.sync_state, "failed");
  EXPECT_EQ(stored.sync_error, kDiskFullReason);
  EXPECT_TRUE(world.services.maker().requests().empty());
}

TEST_F(UploadCommands, RetryUploadsTheStoredItemAgainInItsPlaceWithTheFilesPresentSize) {
  world.add_recording_file("older", 4000, 1);
  world.add_recording_file("newer", 4000, 2);
  add_failed_item("older", file_of("older"));
  add_failed_item("newer", file_of("newer"));
  // Replaces the file with a longer one. At two bytes a sample and a 44-byte header it grows from
  // 8,044 to 12,044 bytes, and the upload has to report the new size.
  const std::string audio = world.add_recording_file("older", 6000, 3);  // changed since it stopped

  auto call = world.call("retry_sync_item", {{"id", "older"}});
  auto reply = reply_of(call);
  ASSERT_TRUE(reply.ok) << reply.body;
  // Read straight after the answer without waiting for events: unlike a stop, a retry answers only
  // when the upload is over and has been announced.
  EXPECT_EQ(events_of(world.shell), (std::vector{kHistoryUpdated}));

  auto history = library::list_history(*world.history);
  ASSERT_EQ(history.size(), 2u);
  // The retried item is updated where it stands and does not move to the front, even though it
  // changed last.
  EXPECT_EQ(history[0].id, "newer");
  EXPECT_EQ(history[1].id, "older");
  EXPECT_EQ(history[1].sync_state, "synced");
  EXPECT_EQ(history[1].sync_error, std::nullopt);

  auto init = json::parse(world.api_requests(kInit).at(0).body);
  EXPECT_EQ(init.at("title"), "Stand-up older");
  EXPECT_EQ(init.at("recordedAt"), 1'700'000'000'000);
  EXPECT_EQ(init.at("durationSeconds"), 12.5);
  EXPECT_EQ(init.at("fileSizeBytes"), audio.size());
  // The key is derived from the recording's id alone, so a repeated upload of the same recording
  // carries the same key.
  EXPECT_EQ(init.at("idempotencyKey"), "win-older");
  auto inbox = world.uploads().at("inboxItems").at(0);
  EXPECT_EQ(inbox.at("complete").at("liveNotes").at(0).at("text"), "Blocker");
  EXPECT_TRUE(world.stored_object(inbox.at("key")) == audio);
}

// Each case differs in one respect from an item that can be retried, and each must be refused
// before any request is sent, with the history left as it was.
TEST_F(UploadCommands, RetryRefusesUnknownItemsAndFilesThatAreGoneOrOutsideTheRecordingsFolder) {
  testing::TempDir elsewhere;
  const auto outside = elsewhere.path() / "outside.wav";
  // A proper WAV file, so that it is refused for where it lies and not for what it contains.
  testing::write_wav_file(outside, 4000);
  world.add_recording_file("gone");
  std::filesystem::remove(file_of("gone"));
  // The link has a valid name inside the recordings folder but leads out of it, so comparing the
  // path's text alone would let it through.
  std::filesystem::create_symlink(outside, world.recordings() / "linked.wav");
  // A path that exists and lies in the right folder but is no regular file, so a mere test for
  // existence would not be enough.
  std::filesystem::create_directory(world.recordings() / "folder.wav");
  add_failed_item("gone", file_of("gone"));
  add_failed_item("outside", outside.string());
  add_failed_item("linked", file_of("linked"));
  add_failed_item("folder", file_of("folder"));
  const std::string before = world.history_json();

  struct Case {
    const char* id;
    const char* message;
  };
  // Ids are matched with their case: the upper-case form of a stored id counts as unknown, and so
  // gets the message for a missing item and not the one for a missing file.
  for (auto c : {Case{"missing", "Recording not found"}, Case{"GONE", "Recording not found"},
                 Case{"gone", "Local audio file no longer exists."},
                 Case{"outside", "Local audio file no longer exists."},
                 Case{"linked", "Local audio file no longer exists."},
                 Case{"folder", "Local audio file no longer exists."}}) {
    auto call = world.call("retry_sync_item", {{"id", c.id}});
    auto reply = reply_of(call);
    EXPECT_FALSE(reply.ok) << c.id;
    EXPECT_EQ(reply.body, c.message) << c.id;
  }
  // Compared as text, so a refusal may not even replace an item's earlier error message.
  EXPECT_EQ(world.history_json(), before);
  EXPECT_TRUE(world.shell.events().empty());
  EXPECT_TRUE(world.services.maker().requests().empty());
}

TEST_F(UploadCommands, RecoveryUploadsAnOrphanAsARecoveredMeetingWhichIsThenNoLongerAnOrphan) {
  const std::string audio = world.add_recording_file("orphan-1", 16'000);
  const std::filesystem::path file = file_of("orphan-1");
  // UTIME_OMIT leaves the access time alone. The modification time is set to 1,650,000,000.25
  // seconds, whose fraction shows below whether milliseconds survive.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'650'000'000, 250'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ASSERT_EQ(orphan_ids(world), std::vector<std::string>{"orphan-1"});

  // The title holds the minute of the recovery, which may change while the command runs. Taking
  // the time before and after allows for either minute.
  const std::time_t before = std::time(nullptr);
  auto call = world.call("recover_orphaned_recording", {{"id", "orphan-1"},
                                                        {"targetKind", "team"},
                                                        {"teamId", "t1"},
                                                        {"destinationLabel", "Design team"}});
  auto reply = reply_of(call);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(events_of(world.shell), (std::vector{kHistoryUpdated}));

  auto item = json::parse(reply.body);
  const std::string title = item.at("title");
  EXPECT_TRUE(title == "Recovered Meeting " + local_minute(before) || title == "Recovered Meeting " + local_minute(after))
      << title;
  // The start time of a recovered item is the file's modification time in milliseconds:
  // 1,650,000,000 s and 250,000,000 ns become 1,650,000,000,250.
  EXPECT_EQ(item.at("recorded_at_ms"), 1'650'000'000'250);
  // The duration is worked out from the file size: 16,000 samples make 32,000 bytes behind the
  // 44-byte header, which is 1.0 second.
  EXPECT_EQ(item.at("duration_seconds"), (audio.size() - 44) / 32000.0);
  EXPECT_EQ(item.at("live_notes"), json::array());
  EXPECT_EQ(item.at("file_path"), file.string());
  EXPECT_EQ(item.at("sync_state"), "synced");

  auto published = world.uploads().at("published").at(0);
  EXPECT_EQ(published.at("title"), title);
  EXPECT_TRUE(world.stored_object(published.at("key")) == audio);

  EXPECT_TRUE(orphan_ids(world).empty());
  auto again = world.call("recover_orphaned_recording", {{"id", "orphan-1"},
                                                         {"targetKind", "personal"},
                                                         {"destinationLabel", "My recordings"}});
  // The file is still there, but the history now holds it, so a second recovery is refused and
  // cannot make a duplicate item.
  EXPECT_EQ(reply_of(again).body, "Orphaned recording not found.");
}

// A crash took the recording, not what was typed during it: the recovery
// gives the item the title and notes kept for it, which are then let go.
TEST_F(UploadCommands, RecoveryTakesTheTitleAndNotesKeptDuringTheRecording) {
  world.add_recording_file("orphan-1", 16'000);
  // Stored under the recording's id, which is how the recovery finds it. With it present, the item
  // gets this title and not one made from the time.
  ASSERT_TRUE(library::write_live_recording_file("orphan-1", {"Quarterly review", {{"Budget agreed", 12.5, false},
                                                                          {"Key moment", 30.25, true}}}));
  auto call = world.call("recover_orphaned_recording",
                         {{"id", "orphan-1"}, {"targetKind", "personal"}, {"destinationLabel", "My recordings"}});
  auto reply = reply_of(call);
  ASSERT_TRUE(reply.ok) << reply.body;
  auto item = json::parse(reply.body);
  EXPECT_EQ(item.at("title"), "Quarterly review");
  // The notes keep camel-case keys such as offsetSeconds inside an item whose own keys are written
  // with underscores, so the two spellings must not be made uniform on one side only.
  EXPECT_EQ(item.at("live_notes"),
            json::parse(R"([{"text":"Budget agreed","offsetSeconds":12.5,"isHighlight":false},)"
                        R"({"text":"Key moment","offsetSeconds":30.25,"isHighlight":true}])"));
  auto inbox = world.uploads().at("inboxItems").at(0);
  EXPECT_EQ(inbox.at("complete").at("liveNotes").size(), 2u);
  // The kept title and notes are removed once the item in the history holds them.
  EXPECT_FALSE(library::read_live_recording_file("orphan-1"));
}

TEST_F(UploadCommands, RecoveryFindsNoOrphanForSmallFilesTheActiveRecordingOrAnotherCase) {
  // 778 samples of two bytes and the 44-byte header make 1,600 bytes. A file of exactly that size
  // is still too small to count as an orphan.
  world.add_recording_file("tiny", (1600 - 44) / 2);  // exactly 1,600 bytes
  world.add_recording_file("Orphan-2");
  const std::string active = world.record_briefly(100ms);
  // The file is named Orphan-2 but is asked for as orphan-2, so it must not be found even where a
  // file system ignores case. The last id has no file at all.
  for (const std::string& id : std::vector<std::string>{"tiny", "orphan-2", active, "nothing"}) {
    auto call = world.call("recover_orphaned_recording",
                           {{"id", id}, {"targetKind", "personal"}, {"destinationLabel", "My recordings"}});
    auto reply = reply_of(call);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Orphaned recording not found.") << id;
  }
  EXPECT_TRUE(library::list_history(*world.history).empty());
  EXPECT_TRUE(world.services.maker().requests().empty());
}

// On its way from the recorder to the history a file passes from one owner to the next. A gap
// between them would offer a recording still in use for recovery, so a second thread looks for one
// the whole time.
TEST_F(UploadCommands, TheFileOfARecordingBeingStoppedOrUploadedIsNeverAnOrphan) {
  const std::string id = world.record_briefly(500ms);
  world.hold_next(kInit);
  // Shared between the test and the scanning thread without a lock, so they have to be atomic.
  std::atomic<bool> done = false, seen = false;
  std::atomic<int> scans = 0;
  std::thread scanner([&] {
    while (!done) {
      // Once set, seen stays set, so a single scan that catches the file at the wrong moment is
      // enough to fail the test.
      for (const auto& orphan : orphan_ids(world)) seen = seen || orphan == id;
      ++scans;
    }
  });
  auto call = world.call("stop_and_sync_recording", kPersonal);
  world.wait_until_held(1);
  auto reply = reply_of(call);
  ASSERT_TRUE(reply.ok) << reply.body;
  // While the upload waits, after the stop has answered, the file is in use
  // and the history holds it.
  EXPECT_TRUE(world.history->busy_recordings.snapshot().contains(id));
  world.services.maker().release();
  // The result is kept and asserted after the join: an ASSERT returning at this point would
  // destroy a thread that is still joinable, which ends the whole program.
  const bool announced = world.shell.wait_for_events(2, 60s);
  done = true;
  scanner.join();
  ASSERT_TRUE(announced);
  // Without at least one finished scan, the check that the file was never seen would prove
  // nothing.
  EXPECT_GT(scans.load(), 0);
  EXPECT_FALSE(seen);
  EXPECT_TRUE(world.history->busy_recordings.snapshot().empty());
  EXPECT_TRUE(world.stored_object(world.uploads().at("inboxItems").at(0).at("key")) ==
              testing::read_file(file_of(id)));
}

TEST_F(UploadCommands, TwoUploadsRunAtTheSameTime) {
  const std::string first = world.add_recording_file("first", 5000, 11);
  const std::string second = world.add_recording_file("second", 7000, 12);
  add_failed_item("first", file_of("first"));
  add_failed_item("second", file_of("second"));
  world.services.maker().script({{"match", {{"path", kInit}}}, {"hold", true}, {"passThrough", true}, {"times", 2}});

  auto one = world.call("retry_sync_item", {{"id", "first"}});
  auto two = world.call("retry_sync_item", {{"id", "second"}});
  // If uploads ran one after the other, the second request would never arrive while the first is
  // held, and this wait could not be met.
  world.wait_until_held(2);  // both are under way together
  world.services.maker().release();
  ASSERT_TRUE(reply_of(one).ok);
  ASSERT_TRUE(reply_of(two).ok);

  EXPECT_EQ(events_of(world.shell), (std::vector{kHistoryUpdated, kHistoryUpdated}));
  for (const auto& item : library::list_history(*world.history)) EXPECT_EQ(item.sync_state, "synced") << item.id;
  std::map<std::string, std::string> stored;
  const auto uploads = world.uploads();
  // Either upload may finish first, so the audio is looked up by idempotency key and not by its
  // position in the list.
  for (const auto& inbox : uploads.at("inboxItems"))
    stored[inbox.at("idempotencyKey").get<std::string>()] = world.stored_object(inbox.at("key"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored["win-first"] == first);
  EXPECT_TRUE(stored["win-second"] == second);
}

TEST_F(UploadCommands, NoTokenAppearsInAnyResultEventOrStoredFile) {
  world.add_recording_file("a");
  world.add_recording_file("b");
  add_failed_item("a", file_of("a"));
  add_failed_item("b", file_of("b"));
  // Makes an upload fail with a text from the service, since error messages are a likely way for
  // request details to reach the page and the history.
  world.services.maker().script({{"match", {{"path", kInit}}}, {"status", 401}, {"body", "expired token"}});
  std::vector<std::string> outputs;
  for (const char* id : {"a", "b"}) {
    auto call = world.call("retry_sync_item", {{"id", id}});
    outputs.push_back(reply_of(call).body);
  }
  outputs.push_back(world.history_json());
  for (const auto& e : world.shell.events()) outputs.push_back(e.payload_json);
  // Makes sure that the failure really happened and that the service's text is in the output;
  // otherwise the search below would pass without having looked at an error message.
  ASSERT_EQ(outputs[0], "Relay init failed (401 Unauthorized): expired token");
  for (const auto& output : outputs) {
    for (const char* token : {"AccessToken", "RefreshToken", "IdToken"}) {
      // Searches for the tokens' values and not their names, so the words expired token in the
      // error are no match.
      EXPECT_EQ(output.find(world.tokens.at(token).get<std::string>()), std::string::npos) << output;
    }
  }
}

}  // namespace
}  // namespace corvamote::app
