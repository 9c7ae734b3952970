/*
 * Runs the recorder's start, stop, note and status calls against scripted audio sources and a
 * clock that moves only when a test moves it. A test scripts the sources, starts a recording,
 * steps the clock, stops, and then compares the result, the WAV file and the status JSON. The
 * worker and its capture threads sleep on that clock, so a call that waits for them has to run on
 * another thread while the test thread advances it. The fixture owns the temporary data folder,
 * the clock, the sources and the recorder state, and ends a recording that is still active. The
 * last tests check the JSON writers alone and the status command through the command harness.
 */
#include "recording/recorder_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>
#include <thread>

#include "app/command_harness.h"
#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/lockstep_clock.h"
#include "recording/capture_source.h"
#include "recording/recorder_json.h"
#include "recording/source_alignment.h"
#include "support/small_filesystem.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace corvamote::recording {
namespace {

using namespace std::chrono_literals;
using platform::SourceKind;
using platform::fake::FakeCaptureBackend;
using platform::fake::FakeSourceScript;
using platform::fake::LockstepClock;
using testing::read_wav;
using testing::TempDir;

constexpr int64_t may_day_1403_utc = 1714572180000;  // 2024-05-01 14:03:00 UTC
// Compared as whole text, so the field order and the form of the numbers (0.0, not 0) are part of
// what is checked.
constexpr const char* idle_status_json =
    R"({"is_recording":false,"elapsed_seconds":0.0,"system_level":0.0,"mic_level":0.0,"title":"","live_notes":[],)"
    R"("system_lost":false,"mic_lost":false})";

// Packets arrive 3 ms after their last frame, never at the very moment of a
// worker pass.
FakeSourceScript constant(float value, std::chrono::nanoseconds startup_delay = 0ns) {
  FakeSourceScript script;
  // The same value for each frame and channel, so the level shown does not depend on where a
  // packet or a pass begins.
  script.signal = [value](uint64_t, uint16_t) { return value; };
  script.startup_delay = startup_delay;
  script.latency = 3ms;
  return script;
}

// By default only the system output is on, which means one capture thread: such a recording goes
// with record_for(..., 1), one with the microphone as well with 2.
RecordingRequest request(std::string title, bool system = true, bool mic = false,
                         std::optional<std::string> mic_id = std::nullopt) {
  return {std::move(title), system, mic, std::move(mic_id)};
}

class Recorder : public ::testing::Test {
 protected:
  // The environment must be set before the first start, since recordings go below XDG_DATA_HOME
  // and a blank title is filled in with local time. tzset makes the C library take up the new TZ.
  // The variables belong to the whole process, so each test sets them afresh for its own folder.
  Recorder() {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    backend.script(SourceKind::system_output, constant(0.125f));
    backend.script(SourceKind::microphone, constant(0.0f));
  }
  // A test that leaves early through a failed ASSERT may still have a worker asleep on the clock.
  // Stopping here lets it end while the clock and the backend still exist; the result no longer
  // matters.
  void TearDown() override {
    if (active_recording_id(state)) (void)stop();
  }

  // Runs on the test's own thread, with the clock standing still. That works for sources without a
  // startup_delay; with one, the start would wait for a clock nobody moves, so use
  // start_while_the_clock_runs.
  Status start(const RecordingRequest& r) { return recorder_start(state, r, services); }
  // For calls that wait on the clock: the clock moves on meanwhile.
  template <class T>
  T while_the_clock_runs(std::future<T> call) {
    // The clock runs no faster than real time: a busy machine may keep the
    // capture threads waiting that long before they run.
    while (call.wait_for(5ms) != std::future_status::ready) clock.advance(5ms);
    // Hands the result over once and rethrows what the call threw. The future is taken by value,
    // so a caller holding a named one has to move it in.
    return call.get();
  }
  // Capturing r by reference is sound because this does not return before the call has finished,
  // so even a temporary request outlives its use.
  Status start_while_the_clock_runs(const RecordingRequest& r) {
    return while_the_clock_runs(std::async(std::launch::async, [&] { return start(r); }));
  }
  // The clock goes on moving until the worker has ended, so a recording comes out somewhat longer
  // than the time given to record_for. Tests therefore check durations and sample counts as
  // ranges.
  Result<FinishedRecording> stop() {
    return while_the_clock_runs(std::async(std::launch::async, [&] { return recorder_stop(state, clock); }));
  }
  // Records in lock step with the worker and its `sources` capture threads.
  void record_for(std::chrono::milliseconds duration, int sources) {
    // The 1 is the worker. 2000 ms make 400 steps of 5 ms. A wrong `sources` breaks the lock step,
    // and a failed ASSERT leaves only this function: the calling test runs on.
    for (auto t = 0ms; t < duration; t += 5ms) ASSERT_TRUE(clock.step(1 + sources, 5ms));
  }
  std::filesystem::path recordings_folder() const { return data.path() / "Corvamote" / "Recordings"; }
  // A folder that does not exist sets ec and gives 0 instead of an exception, so a start that
  // failed before making the folder also counts as having left no file.
  size_t files_in_recordings() const {
    std::error_code ec;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(recordings_folder(), ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++count;
    return count;
  }
  // Polls in real time, up to about 30 s, because the clock must stand still: once the source is
  // opening, its startup_delay holds the start there until the test moves the clock. The final
  // check also fails if the source was opened more than once.
  void wait_until_the_worker_opens(SourceKind kind) {
    for (int i = 0; i < 30000 && backend.opens(kind) == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(backend.opens(kind), 1);
  }

  // The order of these members matters: the backend is built on the clock, and the services on
  // both. Destruction runs the other way, so the recorder state goes before the backend and the
  // clock, and the folder goes last.
  TempDir data;
  LockstepClock clock{may_day_1403_utc};
  FakeCaptureBackend backend{clock};
  RecorderState state;
  RecorderServices services{backend, clock};
};

TEST_F(Recorder, RecordsIntoAWavFileNamedByANewIdAndHandsItOver) {
  ASSERT_TRUE(start(request("  Weekly sync  ")).ok());
  const auto id = active_recording_id(state);
  ASSERT_TRUE(id);
  // The form of a random (version 4) UUID in lower case: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(*id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  record_for(2000ms, 1);
  // The zero of the steady clock, which is no later than the start of the recording. The time from
  // here to the end of the stop is therefore an upper bound for the duration.
  const auto began = Clock::steady_point{};

  auto finished = stop();
  const double ended = std::chrono::duration<double>(clock.steady_now() - began).count();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->id, *id);
  EXPECT_EQ(finished->title, "Weekly sync");
  EXPECT_EQ(finished->file_path, (recordings_folder() / (*id + ".wav")).string());
  // Exact, because the clock did not move during the start.
  EXPECT_EQ(finished->recorded_at_ms, may_day_1403_utc);
  EXPECT_GE(finished->duration_seconds, 2.0);
  EXPECT_LE(finished->duration_seconds, ended);
  EXPECT_EQ(finished->file_size_bytes, std::filesystem::file_size(finished->file_path));
  auto wav = read_wav(finished->file_path);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  // 2 s at 16,000 samples a second; the clock only moved further during the stop.
  EXPECT_GE(wav->samples_present(), 32000u);
  // The tail is what the source still held: the margin it keeps in hand and
  // at most a delivery that came in while the recording stopped.
  constexpr auto tail = SourceAlignment::margin_for(SourceAlignment::usual_delivery) + SourceAlignment::usual_delivery;
  EXPECT_LE(static_cast<double>(wav->samples_present()), ended * 16000.0 + tail);

  EXPECT_FALSE(active_recording_id(state));
  EXPECT_EQ(recorder_status_to_json(get_recorder_status(state, clock)), idle_status_json);
}

TEST_F(Recorder, ABlankTitleBecomesMeetingWithTheLocalDateAndTime) {
  // U+3000 is the ideographic space, so blank covers more than the ASCII white space.
  ASSERT_TRUE(start(request(" \t\u3000 ")).ok());
  EXPECT_EQ(get_recorder_status(state, clock).title, "Meeting 2024-05-01 14:03");
}

TEST_F(Recorder, WithBothSourcesOffTheStartFailsAtOnceEvenWhileAnotherStartWaits) {
  // With the clock standing still, this one-second delay keeps the first start waiting for as long
  // as the test needs.
  backend.script(SourceKind::system_output, constant(0.0f, 1s));
  auto other = std::async(std::launch::async, [&] { return start(request("first")); });
  wait_until_the_worker_opens(SourceKind::system_output);
  // Called on the test thread with nobody moving the clock: if the check of the sources came after
  // waiting for the other start, this line would never return.
  EXPECT_EQ(start(request("second", false, false)).error(),
            "Enable at least one audio source (System Audio or Microphone).");
  EXPECT_TRUE(while_the_clock_runs(std::move(other)).ok());
}

TEST_F(Recorder, ASecondStartIsRefusedAndTheFirstRecordingGoesOn) {
  ASSERT_TRUE(start(request("first")).ok());
  const auto id = active_recording_id(state);
  EXPECT_EQ(start(request("second", true, true)).error(), "Recording already in progress.");
  EXPECT_EQ(active_recording_id(state), id);
  EXPECT_EQ(get_recorder_status(state, clock).title, "first");
  // The refused request asked for both sources, yet the system output was opened just once, by the
  // first start.
  EXPECT_EQ(backend.opens(SourceKind::system_output), 1);
  record_for(100ms, 1);
  EXPECT_TRUE(stop());
}

TEST_F(Recorder, AWorkerErrorWithinTheWaitFailsTheStartWithItsTextAndLeavesNothing) {
  FakeSourceScript refused;
  refused.failure = platform::StartFailure{platform::StartStep::audio_client, "Access denied"};
  backend.script(SourceKind::microphone, refused);
  // The system output starts normally here; the refused microphone alone fails the whole start.
  // The checks below make sure that the working stream was closed again and no file stayed behind.
  EXPECT_EQ(start_while_the_clock_runs(request("call", true, true, "usb-mic")).error(),
            microphone_access_denied_text);
  EXPECT_FALSE(active_recording_id(state));
  EXPECT_EQ(files_in_recordings(), 0u);
  EXPECT_EQ(backend.live_streams(), 0);
  EXPECT_EQ(backend.microphone_ids_opened(), (std::vector<std::optional<std::string>>{"usb-mic"}));
}

TEST_F(Recorder, AStartUpLongerThanThreeSecondsIsStoppedAndTheStartFails) {
  // The system output alone would be within the three seconds; the microphone's 10 s take the
  // start well past them.
  backend.script(SourceKind::system_output, constant(0.0f, 2500ms));
  backend.script(SourceKind::microphone, constant(0.0f, 10s));
  const auto began = clock.steady_now();
  EXPECT_EQ(start_while_the_clock_runs(request("slow", true, true)).error(), "Audio capture did not start in time.");
  // Only a lower bound, as the clock keeps moving in 5 ms steps until the failed start has
  // returned.
  EXPECT_GE(clock.steady_now() - began, 3s);
  EXPECT_FALSE(active_recording_id(state));
  EXPECT_EQ(files_in_recordings(), 0u);
  EXPECT_EQ(backend.live_streams(), 0);
  EXPECT_EQ(recorder_status_to_json(get_recorder_status(state, clock)), idle_status_json);
}

TEST_F(Recorder, AStopThatComesDuringTheStartWaitsForItAndThenEndsThatRecording) {
  backend.script(SourceKind::system_output, constant(0.0f, 500ms));
  auto starting = std::async(std::launch::async, [&] { return start(request("quick")); });
  wait_until_the_worker_opens(SourceKind::system_output);
  // Issued while the clock stands still and the start is waiting out its 500 ms. A stop that
  // answered at once, without waiting, would leave an error in `finished` below.
  auto stopping = std::async(std::launch::async, [&] { return recorder_stop(state, clock); });
  EXPECT_TRUE(while_the_clock_runs(std::move(starting)).ok());
  auto finished = while_the_clock_runs(std::move(stopping));
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->title, "quick");
  auto wav = read_wav(finished->file_path);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  EXPECT_FALSE(active_recording_id(state));
}

TEST_F(Recorder, NotesAreTrimmedTimedAndShownInTheStatus) {
  ASSERT_TRUE(start(request("Weekly sync")).ok());
  record_for(12500ms, 1);
  // A blank highlight gets a standard text, while a blank ordinary note is kept with empty text.
  // The clock does not move between the three calls, so they share the offset of 12.5 s, which a
  // double holds exactly.
  auto highlight = recorder_add_note(state, "   ", true, clock);
  auto blank = recorder_add_note(state, " \n ", false, clock);
  auto plain = recorder_add_note(state, "  Decision made ", false, clock);
  ASSERT_TRUE(highlight && blank && plain);
  EXPECT_EQ(highlight->text, "Key moment");
  EXPECT_EQ(highlight->offsetSeconds, 12.5);
  EXPECT_TRUE(highlight->isHighlight);
  EXPECT_EQ(blank->text, "");
  EXPECT_EQ(plain->text, "Decision made");

  EXPECT_EQ(recorder_status_to_json(get_recorder_status(state, clock)),
            R"({"is_recording":true,"elapsed_seconds":12.5,"system_level":0.625,"mic_level":0.0,)"
            R"("title":"Weekly sync","live_notes":[{"text":"Key moment","offsetSeconds":12.5,"isHighlight":true},)"
            R"({"text":"","offsetSeconds":12.5,"isHighlight":false},)"
            R"({"text":"Decision made","offsetSeconds":12.5,"isHighlight":false}],"system_lost":false,"mic_lost":false})");
  auto finished = stop();
  ASSERT_TRUE(finished);
  ASSERT_EQ(finished->live_notes.size(), 3u);
  EXPECT_EQ(finished->live_notes[2].text, "Decision made");
}

TEST_F(Recorder, TitlesAndNotesLongerThanAnyoneTypesAreRefusedCountedInCharacters) {
  const auto repeated = [](std::string_view text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  // One character each, in two and four bytes of UTF-8. The title of 1,000 characters below is
  // 2,000 bytes and the note of 10,000 is 40,000 bytes, so a limit counted in bytes would refuse
  // both.
  const std::string two_bytes = "\xC3\xA9", four_bytes = "\xF0\x9F\x98\x80";

  EXPECT_EQ(start(request(repeated("a", 1001))).error(), "The title is longer than 1,000 characters.");
  EXPECT_FALSE(active_recording_id(state));
  EXPECT_EQ(backend.opens(SourceKind::system_output), 0);
  EXPECT_EQ(files_in_recordings(), 0u);
  ASSERT_TRUE(start(request(repeated(two_bytes, 1000))).ok());
  EXPECT_EQ(get_recorder_status(state, clock).title, repeated(two_bytes, 1000));

  EXPECT_EQ(recorder_add_note(state, repeated("a", 10'001), false, clock).error(),
            "The note is longer than 10,000 characters.");
  // The length is checked before trimming: these spaces would otherwise shrink to a blank
  // highlight and be accepted.
  EXPECT_EQ(recorder_add_note(state, repeated(" ", 10'001), true, clock).error(),
            "The note is longer than 10,000 characters.");
  auto longest = recorder_add_note(state, repeated(four_bytes, 10'000), false, clock);
  ASSERT_TRUE(longest) << longest.error();
  // One note only: the two refused ones left no trace.
  const auto notes = get_recorder_status(state, clock).live_notes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, repeated(four_bytes, 10'000));
}

// Which of the two sources is lost during the recording; both flags may be set.
struct LossCase {
  const char* name;
  bool system;
  bool mic;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

// Takes over the recorder fixture and adds the parameter, so each case gets its own recorder,
// clock and folder.
class SourceLoss : public Recorder, public ::testing::WithParamInterface<LossCase> {};

TEST_P(SourceLoss, TheStatusNamesTheLostSourcesWhileTheyAreAway) {
  const auto& c = GetParam();
  FakeSourceScript failing;
  failing.failure = platform::StartFailure{platform::StartStep::device, "Connection refused"};
  for (auto [kind, lost] : {std::pair{SourceKind::system_output, c.system}, std::pair{SourceKind::microphone, c.mic}}) {
    if (!lost) continue;
    auto script = constant(0.125f);
    script.lost_at = 1s;
    backend.script(kind, script);
    // Tried at once and failing, then back at the second try, 1.5 s in.
    backend.script_reopens(kind, {failing, constant(0.125f)});
  }
  ASSERT_TRUE(start(request("lossy", true, true)).ok());
  const auto lost = [&] {
    auto status = get_recorder_status(state, clock);
    return std::pair{status.system_lost, status.mic_lost};
  };
  // The three looks fall at 0.9 s, before the loss at 1 s; at 1.2 s, after the first try to reopen
  // has failed; and at 1.7 s, after the second try at 1.5 s has worked. The thread count stays 2
  // throughout, as a lost source's capture thread still sleeps on the clock between tries.
  record_for(900ms, 2);
  EXPECT_EQ(lost(), std::pair(false, false));
  record_for(300ms, 2);
  EXPECT_EQ(lost(), std::pair(c.system, c.mic));
  // Losing a source does not end the recording, not even when both are away.
  EXPECT_TRUE(get_recorder_status(state, clock).is_recording);
  record_for(500ms, 2);
  EXPECT_EQ(lost(), std::pair(false, false));
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceLoss,
                         ::testing::Values(LossCase{"system_output", true, false}, LossCase{"microphone", false, true},
                                           LossCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recorder, WhileIdleNotesAndStopsAreRefused) {
  EXPECT_EQ(recorder_add_note(state, "x", false, clock).error(), "Not currently recording");
  EXPECT_EQ(recorder_stop(state, clock).error(), "Not currently recording");
  ASSERT_TRUE(start(request("once")).ok());
  EXPECT_TRUE(stop());
  EXPECT_EQ(recorder_stop(state, clock).error(), "Not currently recording");
  EXPECT_FALSE(active_recording_id(state));
}

TEST_F(Recorder, AFileThatIsGoneAtTheStopMeansNoAudioAndTheRecorderIsIdle) {
  ASSERT_TRUE(start(request("gone")).ok());
  record_for(300ms, 1);
  // On Linux a file can be removed while the worker has it open: the worker writes on without an
  // error, and the loss shows only at the stop.
  ASSERT_TRUE(std::filesystem::remove(recordings_folder() / (*active_recording_id(state) + ".wav")));
  EXPECT_EQ(stop().error(), "No audio data was captured. Check the sound settings and audio permissions.");
  EXPECT_FALSE(active_recording_id(state));
  EXPECT_TRUE(start(request("next")).ok());
}

// The recording ends as the disk fills, not at the stop: the worker tells
// the recorder's handler at once, and the stop hands the recording over with
// the failure and a file complete up to it.
TEST_F(Recorder, AFullDiskEndsTheRecordingAtOnceAndTheStopHandsItOverWithTheFailure) {
  // Must be in place before the start, so that the recording's file is created inside it. 48 KiB
  // are 49,152 bytes; less 44 for the header and at two bytes a sample, that is at most 24,554
  // samples, or about 1.5 s.
  testing::SmallFilesystem filesystem(recordings_folder(), 48 * 1024);
  if (!filesystem.failure().empty())
    GTEST_SKIP() << "cannot make a small file system here: " << filesystem.failure();
  std::promise<std::string> told;
  ASSERT_TRUE(recorder_start(state, request("long meeting"), services,
                             [&told](const std::string& id) { told.set_value(id); })
                  .ok());
  const auto id = *active_recording_id(state);
  ASSERT_TRUE(recorder_add_note(state, "Budget", false, clock));

  // 48 KiB hold about 1.5 s of audio; the handler is told without any stop.
  auto failed = told.get_future();
  // Waits briefly in real time between steps so that the worker can run and meet the full disk.
  // The limit of 60 s on the clock turns a handler that is never called into a failure instead of
  // an endless loop.
  while (failed.wait_for(200us) != std::future_status::ready && clock.steady_now() - Clock::steady_point{} < 60s)
    clock.advance(5ms);
  ASSERT_EQ(failed.wait_for(0s), std::future_status::ready) << "the recording went on with a full disk";
  EXPECT_EQ(failed.get(), id);
  EXPECT_EQ(backend.live_streams(), 0) << "the capture ends with the recording";

  // The recording has already ended, but its title, notes and file are still held for this call,
  // which succeeds and carries the reason in `failure`.
  auto finished = stop();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->failure, "the disk is full (No space left on device)");
  EXPECT_EQ(finished->title, "long meeting");
  ASSERT_EQ(finished->live_notes.size(), 1u);
  EXPECT_FALSE(active_recording_id(state));
  auto wav = read_wav(finished->file_path);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_GT(wav->samples_present(), 10000u);
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  // The RIFF size leaves out the first 8 bytes of the file: the tag and the size field itself.
  EXPECT_EQ(wav->riff_size(), wav->bytes.size() - 8);
}

// Only the recording that failed is stopped by the one who heard of it: a
// recording started since is another.
TEST_F(Recorder, AStopForAnotherIdLeavesTheActiveRecordingAlone) {
  ASSERT_TRUE(start(request("current")).ok());
  // The id does not match the active recording, so the answer is the same as when idle and the
  // recording goes on.
  EXPECT_EQ(recorder_stop(state, clock, std::string("an-earlier-recording")).error(), "Not currently recording");
  ASSERT_TRUE(active_recording_id(state));
  auto finished = stop();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->failure, std::nullopt);
}

TEST_F(Recorder, APoisonedLockAnswersForGood) {
  try {
    // The exception leaves the block while the guard is held, which is what poisons the lock. From
    // then on the calls that can report an error do so.
    auto guard = state.lock.lock();
    throw std::runtime_error("fault while holding the recorder lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(start(request("x")).error(), "Recorder lock poisoned");
  // The check of the sources needs no lock, so its message comes first even now.
  EXPECT_EQ(start(request("x", false, false)).error(),
            "Enable at least one audio source (System Audio or Microphone).");
  EXPECT_EQ(recorder_add_note(state, "x", true, clock).error(), "Recorder lock poisoned");
  EXPECT_EQ(recorder_stop(state, clock).error(), "Recorder lock poisoned");
  // The status and the active id have no way to report an error, so they answer as if idle.
  EXPECT_EQ(recorder_status_to_json(get_recorder_status(state, clock)), idle_status_json);
  EXPECT_FALSE(active_recording_id(state));
}

TEST_F(Recorder, TheFilePathIsHandedOverAsValidText) {
  // The byte FF never occurs in valid UTF-8, but a Linux file name may hold it.
  const auto odd = data.path() / "caf\xFF";
  ::setenv("XDG_DATA_HOME", odd.c_str(), 1);
  ASSERT_TRUE(start(request("odd")).ok());
  auto finished = stop();
  ASSERT_TRUE(finished);
  // In the text handed over, the bad byte is replaced by U+FFFD, so that text differs from the
  // path on disk. The file itself is looked up below by its raw bytes.
  EXPECT_NE(finished->file_path.find("caf\uFFFD/Corvamote/Recordings/" + finished->id + ".wav"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(odd / "Corvamote" / "Recordings" / (finished->id + ".wav")));
}

TEST(RecorderJson, WritesLevelsAsTheShortestSingleFloatTextAndWhichSourceIsLost) {
  // 0.1f widened to a double would print as 0.10000000149011612; the expected 0.1 shows that
  // levels are written as single floats.
  RecorderStatus status{true, 61.0, 0.1f, 1.0f, "T", {}, false, true};
  EXPECT_EQ(recorder_status_to_json(status),
            R"({"is_recording":true,"elapsed_seconds":61.0,"system_level":0.1,"mic_level":1.0,"title":"T","live_notes":[],)"
            R"("system_lost":false,"mic_lost":true})");
}

TEST(RecorderJson, WritesAFinishedRecordingInDeclarationOrder) {
  // The numbers fit together: 12.5 s × 16,000 samples × 2 bytes are 400,000 bytes, plus a header
  // of 44.
  FinishedRecording finished{"2f1c…", "Weekly sync", "/data/Recordings/x.wav", {{"Key moment", 3.25, true}},
                             1714572180000, 12.5, 400044};
  EXPECT_EQ(finished_recording_to_json(finished),
            R"({"id":"2f1c…","title":"Weekly sync","file_path":"/data/Recordings/x.wav",)"
            R"("live_notes":[{"text":"Key moment","offsetSeconds":3.25,"isHighlight":true}],)"
            R"("recorded_at_ms":1714572180000,"duration_seconds":12.5,"file_size_bytes":400044})");
}

TEST(RecorderStatusCommand, AnswersTheStatusAsJson) {
  testing::CommandHarness h;
  TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  auto idle = h.call("get_recorder_status");
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.body, idle_status_json);

  ASSERT_TRUE(recorder_start(*h.state.recorder, request("From the page"), {h.capture, h.clock}).ok());
  // Moved without lock step, as the elapsed time comes from the clock alone. What the capture
  // threads have delivered by then is left open, so the checks below cover the text before and
  // after the two levels but not the levels.
  h.clock.advance(1500ms);
  auto recording = h.call("get_recorder_status");
  EXPECT_TRUE(recording.ok);
  // rfind with position 0 can match only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(recording.body.rfind(R"({"is_recording":true,"elapsed_seconds":1.5,)", 0), 0u) << recording.body;
  EXPECT_NE(recording.body.find(R"("title":"From the page","live_notes":[],"system_lost":false,"mic_lost":false})"),
            std::string::npos);

  auto stopping = std::async(std::launch::async, [&] { return recorder_stop(*h.state.recorder, h.clock); });
  // The clock runs no faster than real time: a busy machine may keep the
  // capture threads waiting that long before they run.
  while (stopping.wait_for(5ms) != std::future_status::ready) h.clock.advance(5ms);
  EXPECT_TRUE(stopping.get());
}

}  // namespace
}  // namespace corvamote::recording
