// The engine's output, byte for byte. Each case records minutes of scripted
// audio from both sources (device layouts and rates of every kind, stalls and
// the bursts after them, a late start) through the whole engine: the capture
// threads, the conversion and resampling, the queues, the mixer, the worker and
// the WAV writer, paced by a clock the test moves in lock step. The file must
// be exactly the one this engine wrote before its arithmetic was made faster.
//
// How the references were made: the digests below are the SHA-256 of the files
// these cases wrote at commit 8ff6a89 (the engine before its speed work), built
// by GCC 12 on Debian 12 x86_64. Only a change of what a recording holds may
// change them, and then the change must be meant.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/lockstep_clock.h"
#include "recording/recording_worker.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace corvamote::recording {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeCaptureBackend;
using platform::fake::FakeSourceScript;
using platform::fake::FakeStall;
using platform::fake::LockstepClock;

uint64_t scramble(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A reproducible stand-in for a meeting, from integer and single-precision
// arithmetic only (no library functions whose last bit may vary): on each
// channel a triangle wave of its own period plus noise, under a loudness that
// changes every 1.5 s through silence, whispers, speech, loud and full-scale
// stretches. A float device also goes beyond full scale (far enough that the
// mix saturates) and now and then delivers a NaN or an infinity.
std::function<float(uint64_t, uint16_t)> meeting_like(uint32_t rate, uint64_t seed, bool is_float) {
  return [=](uint64_t frame, uint16_t channel) -> float {
    static constexpr float loudness[] = {0.0f, 0.002f, 0.05f, 0.3f, 0.7f, 1.0f, 0.15f, 4.0f, 0.01f, 25.0f, 0.5f};
    const uint64_t stage = (frame * 2 / (uint64_t{rate} * 3) + seed) % std::size(loudness);
    const float level = is_float ? loudness[stage] : std::min(loudness[stage], 1.0f);
    const uint64_t noise_bits = scramble((seed << 56) ^ (frame << 8) ^ channel);
    if (is_float && noise_bits % 20011 == 0) return std::numeric_limits<float>::quiet_NaN();
    if (is_float && noise_bits % 20011 == 1) return -std::numeric_limits<float>::infinity();
    const uint64_t period = 29 + 47 * uint64_t{channel} + seed % 31;
    const float phase = static_cast<float>((frame + 13 * uint64_t{channel}) % period) / static_cast<float>(period);
    const float triangle = 1.0f - 4.0f * std::fabs(phase - 0.5f);
    const float noise = static_cast<float>(static_cast<int32_t>(noise_bits >> 32)) * 0x1p-31f;
    return level * (0.7f * triangle + 0.3f * noise);
  };
}

struct SourceCase {
  platform::DeviceSampleFormat format;
  std::chrono::milliseconds packet = 10ms;
  std::vector<FakeStall> stalls = {};
  std::chrono::milliseconds startup_delay = 0ms;
  bool delivers = true;
};

struct OutputCase {
  const char* name;
  SourceCase system;
  SourceCase mic;
  std::chrono::seconds length;
  size_t file_bytes;
  const char* sha256;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Packets of 10 or 20 ms that become readable 3 ms after their last frame, and
// stalls that end 5 ms off a multiple of 10 ms, wake a capture thread only at
// odd multiples of 5 ms, the worker's passes only at multiples of 20 ms: the
// two never run in the same step of the clock, so which comes first is never
// left to chance and every run writes the same file.
FakeSourceScript script_of(const SourceCase& c, uint64_t seed) {
  FakeSourceScript script;
  script.format = c.format;
  script.packet = c.packet;
  script.latency = 3ms;
  script.stalls = c.stalls;
  script.startup_delay = c.startup_delay;
  script.delivers = c.delivers;
  script.signal = meeting_like(c.format.sample_rate, seed, c.format.is_float);
  return script;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "digest failed";
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

class RecordedOutput : public ::testing::TestWithParam<OutputCase> {
 protected:
  LockstepClock clock{0};
  FakeCaptureBackend backend{clock};
  testing::TempDir dir;
};

TEST_P(RecordedOutput, IsByteForByteTheFileThisEngineHasAlwaysWritten) {
  const auto& c = GetParam();
  backend.script(platform::SourceKind::system_output, script_of(c.system, 1));
  backend.script(platform::SourceKind::microphone, script_of(c.mic, 2));
  const auto file = dir.path() / "recording.wav";
  auto [sender, receiver] = make_init_channel();
  StopFlag stop = make_stop_flag();
  RecordingWorkerInput input{std::move(sender), file, true, true, std::nullopt, stop, make_level_cell(),
                             make_level_cell()};
  auto done = std::async(std::launch::async, [&, input = std::move(input)]() mutable {
    return run_recording_worker(backend, clock, std::move(input));
  });

  // The start-up: the clock moves only while a source is still opening, and
  // stands still from the moment both run until the worker has started the
  // file's clock.
  for (int i = 0; i < 30000 && clock.sleepers() < 2; ++i) std::this_thread::sleep_for(1ms);
  while (backend.live_streams() < 2) ASSERT_TRUE(clock.step(2, 5ms));
  auto started = receiver.receive_for(system_clock(), 30s);
  ASSERT_TRUE(started && started->ok()) << (started ? started->error() : "no start-up result");

  for (auto t = 5ms; t <= c.length; t += 5ms) ASSERT_TRUE(clock.step(3, 5ms)) << "at " << t.count() << " ms";
  // Every thread sleeps now. The stop is seen by each capture thread before it
  // reads again, and one move of the clock past every thread's wake-up fixes
  // the time of the worker's last pass.
  stop->store(true);
  clock.advance(45ms);
  ASSERT_TRUE(done.get().ok());

  const auto wav = testing::read_wav(file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->bytes.size(), c.file_bytes);
  EXPECT_EQ(sha256_hex(wav->bytes), c.sha256);
}

constexpr platform::DeviceSampleFormat int16_stereo_44k1{2, 44100, 16, false};
constexpr platform::DeviceSampleFormat float_mono_48k{1, 48000, 32, true};
constexpr platform::DeviceSampleFormat float_stereo_48k{2, 48000, 32, true};
constexpr platform::DeviceSampleFormat int24_six_channels_22k05{6, 22050, 24, false};
constexpr platform::DeviceSampleFormat int32_four_channels_96k{4, 96000, 32, false};
constexpr platform::DeviceSampleFormat int16_mono_8k{1, 8000, 16, false};
constexpr platform::DeviceSampleFormat float_three_channels_16k{3, 16000, 32, true};
constexpr platform::DeviceSampleFormat int16_stereo_32k{2, 32000, 16, false};
constexpr platform::DeviceSampleFormat int32_mono_11k025{1, 11025, 32, false};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RecordedOutput,
    ::testing::Values(
        OutputCase{"int16_stereo_44k1_and_float_mono_48k",
                   {int16_stereo_44k1, 10ms, {FakeStall{20s, 1005ms}}},
                   {float_mono_48k, 20ms, {FakeStall{47s, 305ms}}},
                   75s, 2401484, "46c7c123dd02f53a24a1343d2fddcd10b650170e17cc605eab19182338515a63"},
        // The stall is longer than the 3 s a queue keeps.
        OutputCase{"float_stereo_48k_and_int24_surround_22k05_starting_late",
                   {float_stereo_48k, 10ms, {FakeStall{31s, 3505ms}}},
                   {int24_six_channels_22k05, 10ms, {}, 300ms},
                   75s, 2401484, "d4e961fe08fd7521ed5c454c672ad59684360266f593a10c8c10524fae956075"},
        OutputCase{"int32_quad_96k_and_int16_mono_8k",
                   {int32_four_channels_96k, 10ms, {FakeStall{9s, 95ms}}},
                   {int16_mono_8k, 20ms, {FakeStall{12s, 605ms}, FakeStall{40s, 1995ms}}},
                   60s, 1921484, "8de47c8742023298938f12d13213d421a3932346bd36c91ebe32b75f7fa20b9c"},
        OutputCase{"float_three_channels_16k_and_int16_stereo_32k",
                   {float_three_channels_16k, 20ms, {FakeStall{10s, 1505ms}}},
                   {int16_stereo_32k, 10ms},
                   30s, 961484, "8e2a97308f9c0818957b22ca62e17a8e575fe91daad8f4a33c9f7603c7cf0fa1"},
        // A system output that plays nothing is never mixed.
        OutputCase{"silent_output_and_int32_mono_11k025",
                   {float_stereo_48k, 10ms, {}, 0ms, false},
                   {int32_mono_11k025, 10ms, {FakeStall{5s, 2005ms}}},
                   30s, 961484, "6c597f8771667c2bba139a2767e86f24841f6f239878e5f64a22a8ecfddc15fd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvamote::recording