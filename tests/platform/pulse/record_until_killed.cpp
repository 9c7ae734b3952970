// Records both sources of the sandbox's server until it is killed: a test
// kills it with SIGKILL to see what an interrupted recording leaves behind.
//
//   record_until_killed NOTE_FILE
// Once the recording runs, NOTE_FILE holds the recording's file path.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/clock.h"
#include "core/recordings_dir.h"
#include "platform/pulse/pulse_capture_backend.h"
#include "recording/recorder_state.h"

int main(int argc, char** argv) {
  using namespace corvamote;
  if (argc != 2) {
    std::cerr << "usage: record_until_killed NOTE_FILE\n";
    return 2;
  }
  platform::pulse::PulseCaptureBackend backend;
  recording::RecorderState recorder;
  recording::RecordingRequest request{.title = "Killed", .capture_system = true, .capture_mic = true, .mic_device_id = {}};
  auto started = recording::recorder_start(recorder, request, recording::RecorderServices{backend, system_clock()});
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  auto id = recording::active_recording_id(recorder);
  std::filesystem::path note(argv[1]);
  auto draft = note;
  draft += ".draft";
  std::ofstream(draft) << (recordings_dir() / (*id + ".wav")).string();
  std::filesystem::rename(draft, note);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
