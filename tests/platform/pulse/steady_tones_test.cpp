// A recording of steady tones on the sandbox's real server, checked block by
// block: the server delivers in fragments that come now just before a pass of
// the mixer, now just after, and a source that fell short for a pass would
// leave a seam of silence that lowers its tone in that block. Runs alone, as
// a machine loaded by other tests delays the server itself.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <thread>

#include "core/clock.h"
#include "platform/pulse/pulse_capture_backend.h"
#include "pulse_test_support.h"
#include "recording/recorder_state.h"
#include "support/wav_file.h"

namespace corvamote {
namespace {

using namespace std::chrono_literals;

TEST(SteadyTones, HoldTheirLevelInEveryBlock) {
  // The test checks the mixer against the server's own timing, so its threads
  // and the players run at the priority of the server's main thread (nice
  // -11; its sinks run in real time): on a machine that other work keeps
  // busy, a thread of ordinary priority can wait for a core longer than the
  // two deliveries the mixer keeps in hand. The threads started from here on
  // inherit it. Without the right to raise it (not root), it runs as it is.
  (void)setpriority(PRIO_PROCESS, 0, -11);
  testing::TonePlayer speaker("spk", 440);
  testing::TonePlayer microphone("micsink", 1000, 0.5, 1);
  platform::pulse::PulseCaptureBackend backend;
  recording::RecorderState recorder;
  recording::RecordingRequest request{.title = "Tones", .capture_system = true, .capture_mic = true, .mic_device_id = {}};
  ASSERT_TRUE(recording::recorder_start(recorder, request, recording::RecorderServices{backend, system_clock()}));
  std::this_thread::sleep_for(7s);
  auto finished = recording::recorder_stop(recorder, system_clock());
  ASSERT_TRUE(finished) << finished.error();
  auto wav = testing::read_wav(finished->file_path);
  ASSERT_TRUE(wav);

  const auto audio = testing::as_floats(wav->samples());
  std::map<double, std::vector<double>> levels;
  for (double tone : {440.0, 1000.0}) levels[tone] = testing::tone_levels_by_block(audio, tone);
  const auto at_level = [&](double tone, size_t block) {
    return std::abs(levels[tone][block] - testing::mixed_tone_level(tone, {440, 1000})) <= 0.02;
  };
  // The players take a moment to start; from the first block that holds both
  // tones, four seconds of blocks must all hold them.
  size_t first = 0;
  while (first < levels[440].size() && !(at_level(440, first) && at_level(1000, first))) ++first;
  ASSERT_LE(first + 40, levels[440].size()) << "the tones were not heard in time";
  for (size_t block = first; block < first + 40; ++block)
    for (double tone : {440.0, 1000.0})
      EXPECT_TRUE(at_level(tone, block)) << tone << " Hz at " << levels[tone][block] << " in the block at "
                                         << 100 * block << " ms";
}

}  // namespace
}  // namespace corvamote
