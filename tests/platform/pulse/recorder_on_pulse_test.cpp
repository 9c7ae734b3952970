// Recordings made by the recorder on the sandbox's real server, checked as
// files: the format, the tones each source carries, the length against the
// wall clock, and what a copy or a killed process leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "core/recordings_dir.h"
#include "library/orphaned_recordings.h"
#include "platform/pulse/pulse_capture_backend.h"
#include "pulse_test_support.h"
#include "recording/recorder_state.h"
#include "support/wav_file.h"

namespace corvamote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::pulse::PulseCaptureBackend;
using platform::pulse::PulseOptions;
using testing::as_floats;
using testing::read_wav;
using testing::mixed_tone_level;
using testing::tone_level;
using testing::TonePlayer;
using testing::WavFile;
using Steady = std::chrono::steady_clock;

constexpr double sample_rate = 16000;
constexpr double tone_level_in_source = 0.5;

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

struct Recording {
  fs::path file;
  // From the start's return to the stop's call, and from the start's call to
  // the stop's return.
  double inner_seconds = 0;
  double outer_seconds = 0;
};

Recording record(platform::CaptureBackend& backend, bool system, bool mic, std::chrono::milliseconds length) {
  recording::RecorderState recorder;
  recording::RecordingRequest request{.title = "Tones", .capture_system = system, .capture_mic = mic, .mic_device_id = {}};
  auto called = Steady::now();
  auto started = recording::recorder_start(recorder, request, recording::RecorderServices{backend, system_clock()});
  auto returned = Steady::now();
  if (!started) throw std::runtime_error("the start failed: " + started.error());
  std::this_thread::sleep_for(length);
  auto stopping = Steady::now();
  auto finished = recording::recorder_stop(recorder, system_clock());
  if (!finished) throw std::runtime_error("the stop failed: " + finished.error());
  return Recording{finished->file_path, seconds(stopping - returned), seconds(Steady::now() - called)};
}

// The recording after its first second: the first samples of a monitor come
// a moment after the stream starts.
std::vector<float> after_first_second(const WavFile& wav) {
  return as_floats(wav.samples(), std::min<size_t>(wav.samples_present(), 16000));
}

TEST(RecorderOnPulse, BothSourcesMakeOneFileWithBothTones) {
  TonePlayer speaker("spk", 440);
  TonePlayer microphone("micsink", 1000, tone_level_in_source, 1);
  PulseCaptureBackend backend;
  auto recording = record(backend, true, true, 5s);

  auto wav = read_wav(recording.file);
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->has_pcm_header());
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  EXPECT_EQ(wav->riff_size(), wav->header_data_bytes() + 36);
  // The mixer follows the wall clock from its start, one pass at a time, and
  // writes at most one second of tail after the last pass.
  auto samples = static_cast<double>(wav->samples_present());
  EXPECT_GE(samples, (recording.inner_seconds - 0.02) * sample_rate);
  EXPECT_LE(samples, recording.outer_seconds * sample_rate + 16000);

  auto audio = after_first_second(*wav);
  EXPECT_NEAR(tone_level(audio, 440), mixed_tone_level(440, {440, 1000}), 0.02);
  EXPECT_NEAR(tone_level(audio, 1000), mixed_tone_level(1000, {440, 1000}), 0.02);
}

TEST(RecorderOnPulse, EachSourceAloneHoldsOnlyItsTone) {
  TonePlayer speaker("spk", 440);
  TonePlayer microphone("micsink", 1000, tone_level_in_source, 1);
  PulseCaptureBackend backend;
  struct Case {
    const char* what;
    bool system, mic;
    double heard, silent;
  };
  for (const auto& c : {Case{"system only", true, false, 440, 1000}, Case{"microphone only", false, true, 1000, 440}}) {
    auto wav = read_wav(record(backend, c.system, c.mic, 4s).file);
    ASSERT_TRUE(wav) << c.what;
    EXPECT_TRUE(wav->has_pcm_header()) << c.what;
    auto audio = after_first_second(*wav);
    EXPECT_NEAR(tone_level(audio, c.heard), mixed_tone_level(c.heard, {c.heard}), 0.02) << c.what;
    EXPECT_LT(tone_level(audio, c.silent), 0.002) << c.what;
  }
}

TEST(RecorderOnPulse, CopyTakenWhileRecordingIsAValidWav) {
  TonePlayer speaker("spk", 440);
  PulseCaptureBackend backend;
  recording::RecorderState recorder;
  recording::RecordingRequest request{.title = "Copy", .capture_system = true, .capture_mic = true, .mic_device_id = {}};
  ASSERT_TRUE(recording::recorder_start(recorder, request, recording::RecorderServices{backend, system_clock()}));
  auto file = recordings_dir() / (*recording::active_recording_id(recorder) + ".wav");
  std::this_thread::sleep_for(3s);
  testing::TempDir copies;
  auto copy = copies.path() / "copy.wav";
  fs::copy_file(file, copy);
  ASSERT_TRUE(recording::recorder_stop(recorder, system_clock()));

  auto wav = read_wav(copy);
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->has_pcm_header());
  EXPECT_EQ(wav->riff_size(), wav->header_data_bytes() + 36);
  // The header was brought up to date about two seconds in and counts only
  // bytes that are in the copy.
  EXPECT_GE(wav->header_data_bytes(), 32000u * 3 / 2);
  EXPECT_LE(wav->header_data_bytes(), wav->data_bytes_present());
  // Another reader agrees.
  std::string described;
  for (auto field : {"-t", "-r", "-c", "-b"}) described += testing::run_command("soxi " + std::string(field) + " " + copy.string() + " 2>&1");
  EXPECT_EQ(described, "wav\n16000\n1\n16\n");
}

TEST(RecorderOnPulse, KilledRecordingLeavesAHeaderAtMostTwoSecondsBehindThatTheScanRepairs) {
  TonePlayer speaker("spk", 440);
  TonePlayer microphone("micsink", 1000, tone_level_in_source, 1);
  testing::TempDir scratch;
  auto note = scratch.path() / "recording-path";
  testing::ChildProcess recorder({RECORD_UNTIL_KILLED, note.string()});
  const auto deadline = Steady::now() + 60s;  // a net, with room for a busy machine
  while (!fs::exists(note) && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(note)) << "the recording did not start";
  std::this_thread::sleep_for(5500ms);
  recorder.stop(SIGKILL);

  fs::path file = testing::run_command("cat " + note.string());
  auto wav = read_wav(file);
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->has_pcm_header());
  EXPECT_EQ(wav->riff_size(), wav->header_data_bytes() + 36);
  ASSERT_GE(wav->data_bytes_present(), wav->header_data_bytes());
  double behind = static_cast<double>(wav->data_bytes_present() - wav->header_data_bytes()) / 32000;
  EXPECT_LE(behind, 2.05);
  EXPECT_GE(wav->header_data_bytes(), 32000u * 3);

  // The orphan scan finds it and brings the header up to the file.
  auto orphans = library::scan_orphaned_recordings({}, std::nullopt, {});
  auto orphan = std::find_if(orphans.begin(), orphans.end(),
                             [&](const library::OrphanedRecording& o) { return o.file_path == file.string(); });
  ASSERT_NE(orphan, orphans.end());
  EXPECT_DOUBLE_EQ(orphan->duration_seconds, static_cast<double>(wav->data_bytes_present()) / 32000);
  auto repaired = read_wav(file);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->header_data_bytes(), repaired->data_bytes_present());
  EXPECT_EQ(repaired->riff_size(), repaired->header_data_bytes() + 36);
}

TEST(RecorderOnPulse, StartWithoutAWorkingServerFailsInTimeAndLeavesNothing) {
  testing::PrivateServer killed;
  killed.kill_now();
  testing::SilentServer silent;
  struct Case {
    const char* what;
    std::string server;
    bool system, mic;
    std::string error;
  };
  const std::vector<Case> cases{
      {"both, server gone", killed.address(), true, true,
       "Microphone device unavailable (Connection refused) \u00b7 System Audio device unavailable (Connection refused)"},
      {"system only, server gone", killed.address(), true, false,
       "System Audio device unavailable (Connection refused)"},
      {"microphone only, server gone", killed.address(), false, true,
       "Microphone device unavailable (Connection refused)"},
      {"both, server silent", silent.address(), true, true,
       "Microphone device unavailable (Timeout) \u00b7 System Audio device unavailable (Timeout)"},
  };
  for (const auto& c : cases) {
    // The texts tell a refusal seen at once from the open's own time-out, and
    // either from the recording's own waits for its sources (2 s) and its
    // start (3 s). A short open time-out keeps them in that order on a busy
    // machine; the bound on the start is a net against a hang.
    PulseCaptureBackend backend(PulseOptions{.server = c.server, .open_timeout = 300ms});
    auto files_before = std::distance(fs::directory_iterator(recordings_dir()), {});
    recording::RecorderState recorder;
    recording::RecordingRequest request{.title = "", .capture_system = c.system, .capture_mic = c.mic, .mic_device_id = {}};
    auto called = Steady::now();
    auto started = recording::recorder_start(recorder, request, recording::RecorderServices{backend, system_clock()});
    EXPECT_LT(Steady::now() - called, 15s) << c.what;
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error(), c.error) << c.what;
    EXPECT_FALSE(recording::active_recording_id(recorder)) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(recordings_dir()), {}), files_before) << c.what;
  }
}

}  // namespace
}  // namespace corvamote
