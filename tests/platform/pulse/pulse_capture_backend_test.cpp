#include "platform/pulse/pulse_capture_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "pulse_test_support.h"
#include "recording/microphones.h"

namespace corvamote::platform::pulse {
namespace {

using namespace std::chrono_literals;
using platform::SourceKind;
using platform::StartStep;
using testing::capture;
using testing::Captured;
using testing::sources_recorded_by_clients;
using testing::tone_amplitude;
using testing::TonePlayer;
using Clock = std::chrono::steady_clock;

std::string step_name(StartStep step) {
  switch (step) {
    case StartStep::system_init: return "system_init";
    case StartStep::device: return "device";
    case StartStep::audio_client: return "audio_client";
    case StartStep::init: return "init";
    case StartStep::event_handle: return "event_handle";
    case StartStep::capture_client: return "capture_client";
    case StartStep::stream_start: return "stream_start";
  }
  return "?";
}

std::string describe(const platform::OpenResult& result) {
  if (result.stream) return "opened";
  return step_name(result.failure.step) + ": " + result.failure.detail;
}

// The last whole seconds of what was captured, so both test tones fit a
// whole number of cycles.
std::vector<float> whole_seconds(const Captured& captured, size_t rate, size_t seconds) {
  const auto& all = captured.first_channel;
  size_t count = std::min(all.size() / rate, seconds) * rate;
  return {all.end() - static_cast<std::ptrdiff_t>(count), all.end()};
}

// The times between one delivery and the next, shortest first.
std::vector<std::chrono::microseconds> gaps_between_deliveries(const Captured& captured) {
  std::vector<std::chrono::microseconds> gaps;
  for (size_t i = 1; i < captured.deliveries.size(); ++i)
    gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(captured.deliveries[i] - captured.deliveries[i - 1]));
  std::sort(gaps.begin(), gaps.end());
  return gaps;
}

// Reads the stream until it says it is lost; false if it never does within
// the passes a capture thread makes in about 4 s.
bool lost_within_passes(platform::CaptureStream& stream) {
  std::vector<uint8_t> pending;
  for (int pass = 0; pass < 100 && !stream.lost(); ++pass) {
    stream.wait_for_data(40ms);
    for (auto got = stream.read_packet(pending); got && *got > 0; got = stream.read_packet(pending)) pending.clear();
  }
  return stream.lost();
}

// Loads a module on a server for the life of the object.
class LoadedModule {
 public:
  LoadedModule(const std::string& server, const std::string& module_and_arguments)
      : server_(server), index_(testing::run_command("pactl -s " + server + " load-module " + module_and_arguments)) {}
  ~LoadedModule() { testing::run_command("pactl -s " + server_ + " unload-module " + index_); }

 private:
  std::string server_;
  std::string index_;
};

std::string sandbox_server() {
  const char* server = std::getenv("PULSE_SERVER");
  return server ? server : "";
}

TEST(PulseCapture, SystemOutputIsTheDefaultSinksMonitorInFloat) {
  PulseCaptureBackend backend;
  auto opened = backend.open(SourceKind::system_output, std::nullopt);
  ASSERT_TRUE(opened.stream) << describe(opened);
  auto format = opened.stream->format();
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.sample_rate, 48000u);
  EXPECT_EQ(format.container_bits, 32);
  EXPECT_TRUE(format.is_float);
  EXPECT_EQ(sources_recorded_by_clients(), std::vector<std::string>{"spk.monitor"});
  opened.stream->stop();
  EXPECT_TRUE(sources_recorded_by_clients().empty());
}

TEST(PulseCapture, EachSourceHearsItsOwnToneSteadily) {
  TonePlayer speaker("spk", 440);
  TonePlayer microphone("micsink", 1000, 0.5, 1);
  PulseCaptureBackend backend;
  auto record = [&backend](SourceKind kind) {
    auto opened = backend.open(kind, std::nullopt);
    if (!opened.stream) throw std::runtime_error(describe(opened));
    auto rate = opened.stream->format().sample_rate;
    auto captured = capture(*opened.stream, 3100ms);
    return std::pair{rate, captured};
  };
  // Both at once, as a recording runs them.
  auto system_run = std::async(std::launch::async, record, SourceKind::system_output);
  auto mic_run = std::async(std::launch::async, record, SourceKind::microphone);
  auto [system_rate, system] = system_run.get();
  auto [mic_rate, mic] = mic_run.get();

  auto system_audio = whole_seconds(system, system_rate, 3);
  auto mic_audio = whole_seconds(mic, mic_rate, 3);
  ASSERT_EQ(system_audio.size(), 3u * 48000);
  ASSERT_EQ(mic_audio.size(), 3u * 48000);
  EXPECT_NEAR(tone_amplitude(system_audio, system_rate, 440), 0.5, 0.01);
  EXPECT_LT(tone_amplitude(system_audio, system_rate, 1000), 0.001);
  EXPECT_NEAR(tone_amplitude(mic_audio, mic_rate, 1000), 0.5, 0.01);
  EXPECT_LT(tone_amplitude(mic_audio, mic_rate, 440), 0.001);

  // Steady deliveries of at most one fragment each (the mixer keeps two in
  // hand), not bursts: with every delivery at most a fragment long, the three
  // whole seconds above took at least one delivery per fragment, and the
  // tones' amplitudes show that none was missing. How evenly they came is
  // the machine's business (a busy one holds up some), so the bound on a gap
  // is only a net against a stream that stalls.
  const auto fragment = backend.longest_delivery();
  ASSERT_EQ(fragment, PulseOptions{}.fragment);
  for (auto* run : {&system, &mic}) {
    const size_t frame_bytes = 4 * (run == &system ? 2 : 1);
    size_t most = *std::max_element(run->delivery_bytes.begin(), run->delivery_bytes.end());
    EXPECT_LE(most, frame_bytes * 48 * static_cast<size_t>(fragment.count()));
    EXPECT_LE(gaps_between_deliveries(*run).back(), 2s) << (run == &system ? "system" : "microphone");
  }
  EXPECT_LT(system.deliveries.front() - system.started, 10s);
  EXPECT_LT(mic.deliveries.front() - mic.started, 10s);
}

TEST(PulseCapture, MicrophoneIdChoosesARealSourceOrTheDefault) {
  LoadedModule other(sandbox_server(), "module-null-source source_name=othermic rate=48000 channels=1");
  PulseCaptureBackend backend;
  struct Case {
    std::optional<std::string> id;
    std::string recorded;
    // What a reopen asks for: the id when it named the device recorded.
    std::optional<std::string> named;
  };
  const std::vector<Case> cases{
      {std::nullopt, "vmic", {}},
      {"", "vmic", {}},
      {"default", "vmic", {}},
      {"Default", "vmic", {}},
      {"no-such-mic", "vmic", {}},
      {"spk.monitor", "vmic", {}},
      {"micsink.monitor", "vmic", {}},
      {"@DEFAULT_MONITOR@", "vmic", {}},
      {"@DEFAULT_SOURCE@", "vmic", {}},
      {"othermic", "othermic", "othermic"},
      {"vmic", "vmic", "vmic"},
  };
  for (const auto& c : cases) {
    auto label = c.id ? "id \"" + *c.id + "\"" : std::string("no id");
    auto opened = backend.open(SourceKind::microphone, c.id);
    ASSERT_TRUE(opened.stream) << label << ": " << describe(opened);
    EXPECT_EQ(sources_recorded_by_clients(), std::vector<std::string>{c.recorded}) << label;
    EXPECT_EQ(opened.named_microphone, c.named) << label;
    opened.stream->stop();
  }
}

TEST(PulseCapture, DefaultSourceThatIsAMonitorIsNeverRecordedAsMicrophone) {
  testing::PrivateServer server;  // its only source is the monitor of its sink
  PulseCaptureBackend backend(PulseOptions{.server = server.address()});

  auto no_mic = backend.open(SourceKind::microphone, std::nullopt);
  EXPECT_EQ(describe(no_mic), "device: No such entity");
  auto system = backend.open(SourceKind::system_output, std::nullopt);
  ASSERT_TRUE(system.stream) << describe(system);

  // A microphone appears and the server makes it the default source: the
  // loopback stays where it is.
  LoadedModule mic(server.address(), "module-null-source source_name=lonely");
  EXPECT_EQ(sources_recorded_by_clients(server.address()), std::vector<std::string>{"priv.monitor"});

  // The default set back to the monitor: the microphone is the real one.
  testing::run_command("pactl -s " + server.address() + " set-default-source priv.monitor");
  auto first_real = backend.open(SourceKind::microphone, "priv.monitor");
  ASSERT_TRUE(first_real.stream) << describe(first_real);
  EXPECT_EQ(sources_recorded_by_clients(server.address()), (std::vector<std::string>{"priv.monitor", "lonely"}));
}

TEST(PulseCapture, MicrophoneListHoldsTheMicrophonesAndNoMonitor) {
  PulseCaptureBackend backend;
  auto devices = backend.capture_endpoints();
  EXPECT_EQ(devices.default_id, "vmic");
  ASSERT_TRUE(devices.endpoints);
  ASSERT_EQ(devices.endpoints->size(), 1u);
  EXPECT_EQ(devices.endpoints->front().id, "vmic");
  ASSERT_TRUE(devices.endpoints->front().friendly_name);
  auto description = *devices.endpoints->front().friendly_name;
  EXPECT_NE(testing::run_command("pactl list sources").find("Description: " + description + "\n"), std::string::npos);

  auto rows = recording::list_microphones(backend);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(recording::microphone_info_to_json(rows[0]), R"({"id":"default","name":"System Default","is_default":true})");
  EXPECT_EQ(rows[1].id, "vmic");
  EXPECT_EQ(rows[1].name, description);
  EXPECT_TRUE(rows[1].is_default);
}

TEST(PulseCapture, ServerThatIsAbsentGoneOrSilentFailsInBoundedTime) {
  testing::TempDir empty;
  testing::PrivateServer killed;
  killed.kill_now();
  testing::SilentServer silent;
  struct Case {
    std::string what;
    std::string address;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"no server", "unix:" + (empty.path() / "native").string(), "device: Connection refused"},
      {"killed server", killed.address(), "device: Connection refused"},
      {"server that never answers", silent.address(), "device: Timeout"},
  };
  // The texts tell a refusal seen at once from the open's own time-out
  // (1.5 s) or the client library's (30 s); the bound is a net against a
  // hang, with room for a busy machine.
  const auto at_most = 15s;
  for (const auto& c : cases) {
    PulseCaptureBackend backend(PulseOptions{.server = c.address});
    for (auto kind : {SourceKind::system_output, SourceKind::microphone}) {
      auto begun = Clock::now();
      auto opened = backend.open(kind, "vmic");
      EXPECT_LE(Clock::now() - begun, at_most) << c.what;
      EXPECT_EQ(describe(opened), c.expected) << c.what;
    }
    auto begun = Clock::now();
    auto devices = backend.capture_endpoints();
    EXPECT_LE(Clock::now() - begun, at_most) << c.what;
    EXPECT_FALSE(devices.endpoints) << c.what;
    EXPECT_FALSE(devices.default_id) << c.what;
  }
}

TEST(PulseCapture, RefusalByTheServerSaysAccessDenied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try the server as another user";
  testing::PrivateServer server;
  testing::TempDir home;  // unreadable for the other user: no cookie to show
  for (std::string kind : {"system", "microphone"}) {
    auto said = testing::run_command("HOME=" + home.path().string() +
                                     " setpriv --reuid=65534 --regid=65534 --clear-groups " PULSE_OPEN_PROBE " " +
                                     server.address() + " " + kind + " 2>/dev/null");
    EXPECT_EQ(said, std::to_string(static_cast<int>(StartStep::device)) + ": Access denied\n") << kind;
  }
}

TEST(PulseCapture, ServerDyingMidStreamLeavesReadsEmptyAndStopPrompt) {
  testing::PrivateServer server;
  PulseCaptureBackend backend(PulseOptions{.server = server.address()});
  auto opened = backend.open(SourceKind::system_output, std::nullopt);
  ASSERT_TRUE(opened.stream) << describe(opened);
  auto before = capture(*opened.stream, 200ms);
  ASSERT_FALSE(before.deliveries.empty());

  server.kill_now();
  std::vector<uint8_t> pending;
  auto begun = Clock::now();
  for (int pass = 0; pass < 10; ++pass) {
    auto wait_begun = Clock::now();
    opened.stream->wait_for_data(40ms);
    // A dead server must not hold a wait of 40 ms: the bounds are nets
    // against a hang, with room for a busy machine.
    EXPECT_LE(Clock::now() - wait_begun, 5s);
    for (int i = 0; i < 32; ++i) {
      auto got = opened.stream->read_packet(pending);
      ASSERT_TRUE(got);
      if (*got == 0) break;
    }
  }
  EXPECT_LE(Clock::now() - begun, 20s);
  // What was already on its way may still be read; then nothing more comes.
  opened.stream->wait_for_data(40ms);
  EXPECT_EQ(*opened.stream->read_packet(pending), 0u);
  begun = Clock::now();
  opened.stream->stop();
  EXPECT_LE(Clock::now() - begun, 5s);
}

TEST(PulseCapture, AStreamWhoseServerDiesIsLostAndOpensAgainOnceTheServerIsBack) {
  testing::PrivateServer server;
  PulseCaptureBackend backend(PulseOptions{.server = server.address()});
  auto opened = backend.open(SourceKind::system_output, std::nullopt);
  ASSERT_TRUE(opened.stream) << describe(opened);
  ASSERT_FALSE(capture(*opened.stream, 200ms).deliveries.empty());
  EXPECT_FALSE(opened.stream->lost());

  server.kill_now();
  EXPECT_TRUE(lost_within_passes(*opened.stream));
  EXPECT_EQ(describe(backend.reopen(SourceKind::system_output, std::nullopt)), "device: Connection refused");

  server.restart();
  auto again = backend.reopen(SourceKind::system_output, std::nullopt);
  ASSERT_TRUE(again.stream) << describe(again);
  EXPECT_EQ(sources_recorded_by_clients(server.address()), std::vector<std::string>{"priv.monitor"});
  EXPECT_FALSE(capture(*again.stream, 200ms).deliveries.empty());
  EXPECT_FALSE(again.stream->lost());
}

TEST(PulseCapture, AMicrophoneWhoseSourceIsRemovedIsLostNotMovedAndOpensAgainOnlyAsItself) {
  const std::string gone_mic = "module-null-source source_name=gonemic rate=48000 channels=1";
  std::optional<LoadedModule> source(std::in_place, sandbox_server(), gone_mic);
  PulseCaptureBackend backend;
  auto opened = backend.open(SourceKind::microphone, "gonemic");
  ASSERT_TRUE(opened.stream) << describe(opened);
  ASSERT_EQ(opened.named_microphone, "gonemic");
  EXPECT_EQ(sources_recorded_by_clients(), std::vector<std::string>{"gonemic"});

  // Removed: the server ends the stream rather than moving it onto the
  // default microphone, and the device is not found under its name while
  // another microphone is there.
  source.reset();
  EXPECT_TRUE(lost_within_passes(*opened.stream));
  EXPECT_TRUE(sources_recorded_by_clients().empty());
  EXPECT_EQ(describe(backend.reopen(SourceKind::microphone, "gonemic")), "device: No such entity");
  opened.stream->stop();

  // A recording of the default microphone takes whichever is the default.
  auto as_default = backend.reopen(SourceKind::microphone, std::nullopt);
  ASSERT_TRUE(as_default.stream) << describe(as_default);
  EXPECT_FALSE(as_default.named_microphone);
  EXPECT_EQ(sources_recorded_by_clients(), std::vector<std::string>{"vmic"});
  as_default.stream->stop();

  source.emplace(sandbox_server(), gone_mic);
  auto again = backend.reopen(SourceKind::microphone, "gonemic");
  ASSERT_TRUE(again.stream) << describe(again);
  EXPECT_EQ(again.named_microphone, "gonemic");
  EXPECT_EQ(sources_recorded_by_clients(), std::vector<std::string>{"gonemic"});
  EXPECT_FALSE(again.stream->lost());
}

}  // namespace
}  // namespace corvamote::platform::pulse
