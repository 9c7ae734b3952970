// Records both sources of the current PulseAudio server through the recorder
// for a given time, as the application would, and says where the file is.
//
//   recorder_bench SECONDS
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/clock.h"
#include "platform/pulse/pulse_capture_backend.h"
#include "recording/recorder_state.h"

int main(int argc, char** argv) {
  using namespace corvamote;
  if (argc != 2 || std::atof(argv[1]) <= 0) {
    std::cerr << "usage: recorder_bench SECONDS\n";
    return 2;
  }
  platform::pulse::PulseCaptureBackend backend;
  recording::RecorderState recorder;
  recording::RecordingRequest request{.title = "Benchmark", .capture_system = true, .capture_mic = true, .mic_device_id = {}};
  auto started = recording::recorder_start(recorder, request, recording::RecorderServices{backend, system_clock()});
  if (!started) {
    std::cerr << "the start failed: " << started.error() << "\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[1])));
  auto finished = recording::recorder_stop(recorder, system_clock());
  if (!finished) {
    std::cerr << "the stop failed: " << finished.error() << "\n";
    return 1;
  }
  std::cout << finished->file_path << "\n";
  return 0;
}
