#include "recording/recording_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/lockstep_clock.h"
#include "recording/capture_source.h"
#include "recording/mix_sample.h"
#include "recording/source_alignment.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace corvamote::recording {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeCaptureBackend;
using platform::fake::FakeSourceScript;
using platform::fake::FakeStall;
using platform::fake::LockstepClock;
using testing::read_wav;
using testing::TempDir;

// ---- The start-up decision, as a table ----

struct DecisionCase {
  const char* name;
  std::optional<Status> system;
  std::optional<Status> mic;
  bool record;
  bool use_system;
  bool use_mic;
  const char* error;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

const Status ok = Status::success();
const Status mic_denied = fail(microphone_access_denied_text);
const Status mic_timeout = fail("Microphone initialization timed out.");
const Status mic_broken = fail("Microphone init failed (Invalid argument)");
const Status system_timeout = fail("System Audio initialization timed out.");
const Status system_denied = fail("System Audio device unavailable (Access denied)");

class StartDecisionTable : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(StartDecisionTable, DecidesWhetherAndWithWhatToRecord) {
  const auto& c = GetParam();
  const auto d = decide_start(c.system, c.mic);
  EXPECT_EQ(d.record, c.record);
  EXPECT_EQ(d.use_system, c.use_system);
  EXPECT_EQ(d.use_mic, c.use_mic);
  EXPECT_EQ(d.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartDecisionTable,
    ::testing::Values(
        DecisionCase{"system_ok_mic_refused_aborts_with_the_refusal", ok, mic_denied, false, false, false,
                     microphone_access_denied_text},
        DecisionCase{"both_ok_records_both", ok, ok, true, true, true, ""},
        DecisionCase{"system_ok_mic_failing_records_the_system", ok, mic_broken, true, true, false, ""},
        DecisionCase{"system_ok_mic_timing_out_records_the_system", ok, mic_timeout, true, true, false, ""},
        DecisionCase{"system_ok_mic_off_records_the_system", ok, std::nullopt, true, true, false, ""},
        DecisionCase{"system_failing_mic_ok_records_the_mic_silently", system_timeout, ok, true, false, true, ""},
        DecisionCase{"system_refused_mic_ok_records_the_mic_silently", system_denied, ok, true, false, true, ""},
        DecisionCase{"system_off_mic_ok_records_the_mic", std::nullopt, ok, true, false, true, ""},
        DecisionCase{"both_failing_joins_mic_then_system", system_timeout, mic_broken, false, false, false,
                     "Microphone init failed (Invalid argument) \u00B7 System Audio initialization timed out."},
        DecisionCase{"both_failing_with_a_refusal_still_joins", system_denied, mic_denied, false, false, false,
                     "Microphone access denied by the sound server. Open the sound settings, check that the "
                     "microphone is connected, not muted and not held by another program, and allow Corvamote the "
                     "microphone if it runs in a sandbox (Flatpak or Snap). \u00B7 System Audio device unavailable "
                     "(Access denied)"},
        DecisionCase{"only_mic_failing_gives_its_text", std::nullopt, mic_timeout, false, false, false,
                     "Microphone initialization timed out."},
        DecisionCase{"only_system_failing_gives_its_text", system_timeout, std::nullopt, false, false, false,
                     "System Audio initialization timed out."},
        DecisionCase{"nothing_enabled", std::nullopt, std::nullopt, false, false, false,
                     "Unable to initialize audio capture through the sound server."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The worker against the fake backend ----

// Pulses every 250 ms whose width (1 to 8 ms) tells which pulse it is, so the
// position of each source's pulses in the file shows how far apart the two
// sources are, without ambiguity up to 2 s.
std::function<float(uint64_t, uint16_t)> coded_pulses(uint32_t rate, float amplitude) {
  return [=](uint64_t frame, uint16_t) {
    const uint64_t period = rate / 4;
    const uint64_t k = frame / period;
    const uint64_t width = (k % 8 + 1) * rate / 1000;
    return frame % period < width ? amplitude : 0.0f;
  };
}

struct Run {
  size_t start;
  size_t length;
};

std::vector<Run> runs_where(const std::vector<int16_t>& samples, const std::function<bool(int16_t)>& present) {
  std::vector<Run> runs;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!present(samples[i])) continue;
    if (!runs.empty() && runs.back().start + runs.back().length == i)
      ++runs.back().length;
    else
      runs.push_back({i, 1});
  }
  return runs;
}

// For each whole system pulse starting in [from, to): its distance in samples
// to the microphone pulse of the same width nearest to it.
std::vector<long> pulse_offsets(const std::vector<int16_t>& samples, size_t from, size_t to) {
  const int16_t system_only = mix_sample_reference(0.5f, 0.0f), mic_only = mix_sample_reference(0.0f, 0.25f),
                both = mix_sample_reference(0.5f, 0.25f);
  auto system_runs = runs_where(samples, [&](int16_t v) { return v == system_only || v == both; });
  auto mic_runs = runs_where(samples, [&](int16_t v) { return v == mic_only || v == both; });
  std::vector<long> offsets;
  for (const auto& s : system_runs) {
    if (s.start < from || s.start >= to || s.length % 16 != 0) continue;  // cut pulses tell nothing
    long best = LONG_MAX;
    for (const auto& m : mic_runs)
      if (m.length == s.length) {
        const long d = static_cast<long>(s.start) - static_cast<long>(m.start);
        if (std::labs(d) < std::labs(best)) best = d;
      }
    offsets.push_back(best);
  }
  return offsets;
}

class Worker : public ::testing::Test {
 protected:
  void start(bool system, bool mic, std::optional<std::string> mic_id = std::nullopt) {
    auto [sender, receiver] = make_init_channel();
    start_receiver.emplace(std::move(receiver));
    RecordingWorkerInput input{std::move(sender), file,      system,       mic,     std::move(mic_id),
                               stop,              system_level, mic_level, system_lost, mic_lost};
    done = std::async(std::launch::async, [this, input = std::move(input)]() mutable {
      return run_recording_worker(backend, clock, std::move(input));
    });
  }
  // The start-up result, moving the clock on loosely while the sources start.
  Status start_up(std::chrono::milliseconds step = 0ms) {
    for (int i = 0; i < 2000; ++i) {
      if (auto result = start_receiver->receive_for(system_clock(), 2ms)) return *result;
      clock.advance(step);
    }
    return fail("no start-up result");
  }
  // The same in lock step with the `sleepers` threads that sleep on the clock
  // while the worker waits for its sources.
  Status start_up_in_lock_step(int sleepers) {
    for (int i = 0; i < 2000; ++i) {
      if (auto result = start_receiver->receive_for(system_clock(), 10ms)) return *result;
      if (!clock.step(sleepers, 5ms)) break;
    }
    return fail("no start-up result");
  }
  // Records in lock step with `threads` threads (the worker and its sources),
  // moving the clock on `step` at a time.
  void record_for(std::chrono::milliseconds duration, int threads,
                  const std::function<void(std::chrono::milliseconds)>& each_step = {},
                  std::chrono::microseconds step = 5ms) {
    for (std::chrono::microseconds t = step; t <= duration; t += step) {
      ASSERT_TRUE(clock.step(threads, step)) << "at " << t.count() << " us";
      if (each_step) each_step(std::chrono::duration_cast<std::chrono::milliseconds>(t));
    }
  }
  // Sets the stop flag and moves the clock on until the worker has ended.
  // `stopped_at` and `ended_at` are the clock's times then: the worker's last
  // pass ran in between.
  Status stop_and_finish() {
    stopped_at = clock.steady_now().time_since_epoch();
    stop->store(true);
    // The clock runs no faster than real time: a busy machine may keep the
    // capture threads waiting that long before they run.
    while (done.wait_for(5ms) != std::future_status::ready) clock.advance(5ms);
    ended_at = clock.steady_now().time_since_epoch();
    return done.get();
  }
  // Samples due by a time of the clock.
  static size_t due(std::chrono::nanoseconds at) { return static_cast<size_t>(at.count() / 62'500); }
  void TearDown() override {
    if (done.valid()) stop_and_finish();
  }

  LockstepClock clock{0};
  FakeCaptureBackend backend{clock};
  TempDir dir;
  std::filesystem::path file = dir.path() / "recording.wav";
  StopFlag stop = make_stop_flag();
  LevelCell system_level = make_level_cell();
  LevelCell mic_level = make_level_cell();
  LostCell system_lost = make_lost_cell();
  LostCell mic_lost = make_lost_cell();
  std::optional<InitReceiver> start_receiver;
  std::future<Status> done;
  std::chrono::nanoseconds stopped_at{0}, ended_at{0};
};

// Packets of 10 ms that arrive 3 ms after their last frame, so that no
// packet is due at the very moment of a worker pass (every 20 ms): which of
// the two threads runs first would be left to chance.
FakeSourceScript steady(platform::DeviceSampleFormat format, std::function<float(uint64_t, uint16_t)> signal = {}) {
  FakeSourceScript script;
  script.format = format;
  script.signal = std::move(signal);
  script.latency = 3ms;
  return script;
}

constexpr platform::DeviceSampleFormat stereo_float_48k{2, 48000, 32, true};
constexpr platform::DeviceSampleFormat mono_int16_48k{1, 48000, 16, false};
constexpr platform::DeviceSampleFormat mono_int16_44k1{1, 44100, 16, false};

TEST_F(Worker, TheFileFollowsTheClockAndItsHeaderIsNeverMoreThanTwoSecondsBehind) {
  backend.script(platform::SourceKind::system_output, steady(stereo_float_48k, [](uint64_t, uint16_t) { return 0.1f; }));
  backend.script(platform::SourceKind::microphone, steady(mono_int16_44k1, [](uint64_t, uint16_t) { return 0.05f; }));
  start(true, true);
  ASSERT_TRUE(start_up().ok());

  int copies = 0;
  record_for(10s, 3, [&](std::chrono::milliseconds t) {
    if (t.count() % 100 != 0) return;
    // A copy taken while recording: a valid header that never claims more
    // than the file holds, and lags the clock by at most 2 s and one pass.
    auto copy = read_wav(file);
    ASSERT_TRUE(copy && copy->has_pcm_header());
    if (copy->riff_size() != 0 || copy->header_data_bytes() != 0) {  // both 0 until the first update
      EXPECT_EQ(copy->riff_size(), copy->header_data_bytes() + 36);
    }
    EXPECT_LE(copy->header_data_bytes(), copy->data_bytes_present());
    const int64_t due = t.count() * 16;
    EXPECT_LE(due - static_cast<int64_t>(copy->header_data_bytes() / 2), 2 * 16000 + 320) << t.count() << " ms";
    ++copies;
  });
  EXPECT_EQ(copies, 100);
  ASSERT_TRUE(stop_and_finish().ok());

  auto wav = read_wav(file);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  EXPECT_EQ(wav->riff_size(), wav->bytes.size() - 8);
  // 16,000 samples per second of the clock up to the last pass, which ran
  // after the stop was set and before the worker ended, plus a tail of what
  // the sources still held: the margin each keeps in hand and at most a
  // packet or two.
  EXPECT_GE(wav->samples_present(), due(stopped_at));
  const size_t margin = SourceAlignment::margin_for(SourceAlignment::usual_delivery);
  EXPECT_LE(wav->samples_present(), due(ended_at) + margin + 2 * 441u);
  auto samples = wav->samples();
  EXPECT_EQ(samples[80000], mix_sample_reference(0.1f, static_cast<float>(1638) * 0x1p-15f));
}

TEST_F(Worker, ASourceThatDeliversNothingStillGivesSixteenThousandSilentSamplesASecond) {
  FakeSourceScript nothing;
  nothing.delivers = false;
  backend.script(platform::SourceKind::system_output, nothing);
  start(true, false);
  ASSERT_TRUE(start_up().ok());
  record_for(3s, 2);
  ASSERT_TRUE(stop_and_finish().ok());
  auto wav = read_wav(file);
  ASSERT_TRUE(wav);
  EXPECT_GE(wav->samples_present(), due(stopped_at));
  EXPECT_LE(wav->samples_present(), due(ended_at));  // no tail: nothing was delivered
  EXPECT_EQ(wav->samples(), std::vector<int16_t>(wav->samples_present(), 0));
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
}

TEST_F(Worker, TwoFullScaleSourcesAreWrittenAs31588) {
  backend.script(platform::SourceKind::system_output, steady({1, 48000, 32, true}, [](uint64_t, uint16_t) { return 1.0f; }));
  backend.script(platform::SourceKind::microphone, steady({2, 16000, 32, true}, [](uint64_t, uint16_t) { return 1.0f; }));
  start(true, true);
  ASSERT_TRUE(start_up().ok());
  record_for(1s, 3);
  ASSERT_TRUE(stop_and_finish().ok());
  auto samples = read_wav(file)->samples();
  // Once both sources are mixed, within 100 ms: each is silent until it holds
  // a pass and its margin.
  EXPECT_EQ(std::vector<int16_t>(samples.begin() + 1600, samples.begin() + 16000),
            std::vector<int16_t>(16000 - 1600, int16_t{31588}));
}

struct StallCase {
  // The longest delivery the backend reports, and the length of each packet.
  std::chrono::milliseconds delivery;
  // The system output delivers nothing from 2 s on for this long, then all
  // it missed at once.
  std::chrono::milliseconds stall;
};

std::string name_of(const StallCase& c) {
  return std::to_string(c.delivery.count()) + "ms_deliveries_" + std::to_string(c.stall.count()) + "ms_stall";
}

void PrintTo(const StallCase& c, std::ostream* os) { *os << name_of(c); }

class StallAndBurst : public Worker, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallAndBurst, TheSourceIsBackInStepWithinASecond) {
  const auto& c = GetParam();
  backend.set_longest_delivery(c.delivery);
  auto system = steady(stereo_float_48k, coded_pulses(48000, 0.5f));
  auto mic = steady(mono_int16_48k, coded_pulses(48000, 0.25f));
  system.packet = mic.packet = c.delivery;
  system.stalls = {FakeStall{2s, c.stall}};
  backend.script(platform::SourceKind::system_output, system);
  backend.script(platform::SourceKind::microphone, mic);
  start(true, true);
  ASSERT_TRUE(start_up().ok());
  record_for(8s, 3);
  ASSERT_TRUE(stop_and_finish().ok());
  auto samples = read_wav(file)->samples();

  const long within_40ms = 640;
  auto before = pulse_offsets(samples, 0, 2 * 16000);
  ASSERT_GE(before.size(), 7u);
  for (long d : before) EXPECT_LE(std::labs(d), within_40ms) << "before the stall";
  if (c.stall >= 1s) {
    EXPECT_TRUE(pulse_offsets(samples, 2 * 16000 + 800, 3 * 16000 - 800).empty()) << "nothing during the stall";
  }
  const size_t settled = due(2s + c.stall + 1s);
  auto after = pulse_offsets(samples, settled, 8 * 16000);
  ASSERT_GE(after.size(), (8 * 16000 - settled) / 4000 - 1);
  for (long d : after) EXPECT_LE(std::labs(d), within_40ms) << "a second after the stall";
}

// Deliveries of 20 ms, and of the 40 ms the sound server is asked for; stalls
// that end 5 ms off a pass, so that the burst and a pass never fall in the
// same step of the clock.
INSTANTIATE_TEST_SUITE_P(
    DeliverySizes, StallAndBurst,
    ::testing::Values(StallCase{20ms, 105ms}, StallCase{20ms, 125ms}, StallCase{20ms, 145ms}, StallCase{20ms, 165ms},
                      StallCase{20ms, 1s}, StallCase{40ms, 105ms}, StallCase{40ms, 125ms}, StallCase{40ms, 145ms},
                      StallCase{40ms, 165ms}, StallCase{40ms, 1s}),
    [](const auto& info) { return name_of(info.param); });

TEST_F(Worker, ASourceLostAndOpenedAgainIsSilentMeanwhileThenBackInStepAsBefore) {
  // The system output is lost 2 s in; opened again it fails once, then
  // works at the second try, 2.5 s in, and plays on from where its device is.
  auto system = steady(stereo_float_48k, coded_pulses(48000, 0.5f));
  system.lost_at = 2s;
  auto back = system;
  back.lost_at.reset();
  auto failing = back;
  failing.failure = platform::StartFailure{platform::StartStep::device, "Connection refused"};
  backend.script(platform::SourceKind::system_output, system);
  backend.script_reopens(platform::SourceKind::system_output, {failing, back});
  backend.script(platform::SourceKind::microphone, steady(mono_int16_48k, coded_pulses(48000, 0.25f)));
  start(true, true);
  ASSERT_TRUE(start_up().ok());
  record_for(7s, 3);
  ASSERT_TRUE(stop_and_finish().ok());
  ASSERT_EQ(backend.reopen_times(platform::SourceKind::system_output).size(), 2u);
  EXPECT_FALSE(system_lost->load());
  EXPECT_FALSE(mic_lost->load());

  auto samples = read_wav(file)->samples();
  ASSERT_GE(samples.size(), 7u * 16000);
  const long within_40ms = 640;
  auto before = pulse_offsets(samples, 0, 2 * 16000);
  ASSERT_GE(before.size(), 7u);
  for (long d : before) EXPECT_LE(std::labs(d), within_40ms) << "before the loss";
  EXPECT_TRUE(pulse_offsets(samples, 2 * 16000 + 800, 2500 * 16 - 800).empty()) << "nothing while lost";
  // As much in step as before the loss, to a packet (10 ms): a source that
  // came back with nothing in hand would run ahead by the margin.
  std::sort(before.begin(), before.end());
  const long in_step = before[before.size() / 2], packet = 160;
  auto after = pulse_offsets(samples, 3500 * 16, 7 * 16000);
  ASSERT_GE(after.size(), 13u) << "the system output is back";
  for (long d : after) EXPECT_LE(std::labs(d - in_step), packet) << "a second after it came back";
}

// Each packet due before `until` late by 0 to less than `most` at random, the
// same in every run: the jitter of a real server's deliveries. Packets stay
// in order as long as `most` is at most a packet.
std::vector<FakeStall> jitter(const FakeSourceScript& script, std::chrono::milliseconds most,
                              std::chrono::seconds until, unsigned seed) {
  std::minstd_rand random(seed);
  std::vector<FakeStall> late;
  if (most.count() == 0) return late;
  for (auto due = script.packet + script.latency; due < until; due += script.packet)
    late.push_back({due, std::chrono::milliseconds(random() % most.count())});
  return late;
}

struct SteadyCase {
  const char* name;
  std::chrono::milliseconds packet;
  // Each packet of both sources late by up to this.
  std::chrono::milliseconds jitter;
  // Of the system output only.
  std::vector<FakeStall> hiccups;
};

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class SteadyDelivery : public Worker, public ::testing::WithParamInterface<SteadyCase> {};

TEST_P(SteadyDelivery, NeitherSourceFallsSilentNorLosesASampleAfterStartUp) {
  // Sample j of the system output is 0.0005 × (1 + j mod 1000) and the
  // microphone holds 0.6: every system value maps to its own output value
  // with the microphone, and to none without it.
  auto system = steady(stereo_float_48k, [](uint64_t frame, uint16_t) {
    return 0.0005f * static_cast<float>(1 + (frame / 3) % 1000);
  });
  auto mic = steady(mono_int16_44k1, [](uint64_t, uint16_t) { return 0.6f; });
  const float mic_value = static_cast<float>(19660) * 0x1p-15f;  // 0.6 as 16-bit
  const auto& c = GetParam();
  system.packet = mic.packet = c.packet;
  // The backend tells its packets' length when it is longer than the usual.
  backend.set_longest_delivery(std::max(c.packet, 20ms));
  // Never due at the moment of a pass (a whole number of milliseconds), so
  // that the clock's steps decide which comes first.
  system.latency = mic.latency = 3500us;
  system.stalls = jitter(system, c.jitter, 6s, 1);
  mic.stalls = jitter(mic, c.jitter, 6s, 2);
  system.stalls.insert(system.stalls.end(), c.hiccups.begin(), c.hiccups.end());
  backend.script(platform::SourceKind::system_output, system);
  backend.script(platform::SourceKind::microphone, mic);
  start(true, true);
  ASSERT_TRUE(start_up().ok());
  record_for(5s, 3, {}, 500us);
  ASSERT_TRUE(stop_and_finish().ok());

  std::map<int16_t, int> index_of;
  for (int k = 1; k <= 1000; ++k) index_of[mix_sample_reference(0.0005f * static_cast<float>(k), mic_value)] = k;
  ASSERT_EQ(index_of.size(), 1000u);
  auto samples = read_wav(file)->samples();
  // Up to the last pass before the stop; the tail may end one source sooner.
  samples.resize(std::min(samples.size(), due(stopped_at)));
  auto first = std::find_if(samples.begin(), samples.end(), [&](int16_t v) { return index_of.count(v) != 0; });
  ASSERT_LE(first - samples.begin(), 3200) << "both sources are mixed within 200 ms";
  int previous = 0;
  for (auto at = first; at != samples.end(); ++at) {
    ASSERT_TRUE(index_of.count(*at)) << "a source fell silent at sample " << at - samples.begin();
    const int k = index_of[*at];
    if (previous != 0) {
      ASSERT_EQ(k, previous % 1000 + 1) << "samples lost at sample " << at - samples.begin();
    }
    previous = k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pacing, SteadyDelivery,
    ::testing::Values(SteadyCase{"packets_of_10ms", 10ms, 0ms, {}},
                      SteadyCase{"packets_of_20ms", 20ms, 0ms, {}},
                      // Late by 25 ms now and then: jitter, not a stall.
                      SteadyCase{"packets_of_20ms_some_25ms_late", 20ms, 0ms,
                                 {FakeStall{1000ms, 25ms}, FakeStall{2500ms, 25ms}, FakeStall{4000ms, 25ms}}},
                      // Each late by up to a packet's length: deliveries that
                      // come now just before a pass, now just after it.
                      SteadyCase{"packets_of_20ms_up_to_20ms_late", 20ms, 20ms, {}},
                      SteadyCase{"packets_of_15ms_up_to_15ms_late", 15ms, 15ms, {}},
                      // The size the sound server is asked for.
                      SteadyCase{"packets_of_40ms", 40ms, 0ms, {}},
                      SteadyCase{"packets_of_40ms_some_50ms_late", 40ms, 0ms,
                                 {FakeStall{1000ms, 50ms}, FakeStall{2500ms, 50ms}, FakeStall{4000ms, 50ms}}},
                      SteadyCase{"packets_of_40ms_up_to_40ms_late", 40ms, 40ms, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sample j of a 48 kHz source as 0.0005 × (1 + (j / 32) mod 1000) at 16 kHz: the
// value read back from the file tells which sample it was, over 2 s.
float slow_ramp(uint64_t frame, uint16_t) { return 0.0005f * static_cast<float>(1 + (frame / 3 / 32) % 1000); }

TEST_F(Worker, AudioDeliveredBeforeTheFilesClockStartsIsNotWritten) {
  // The system output runs for a second while the microphone starts.
  backend.script(platform::SourceKind::system_output, steady(stereo_float_48k, slow_ramp));
  auto mic = steady(mono_int16_48k);
  mic.startup_delay = 1s;
  backend.script(platform::SourceKind::microphone, mic);
  start(true, true);
  ASSERT_TRUE(start_up_in_lock_step(2).ok());  // the system's capture and the mic's start sleep
  record_for(200ms, 3);
  ASSERT_TRUE(stop_and_finish().ok());

  std::map<int16_t, int> index_of;
  for (int k = 1; k <= 1000; ++k) index_of[mix_sample_reference(0.0005f * static_cast<float>(k), 0.0f)] = k;
  auto samples = read_wav(file)->samples();
  auto first = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; });
  ASSERT_NE(first, samples.end());
  ASSERT_TRUE(index_of.count(*first));
  // The file begins with what the system delivered once its clock started, a
  // second in (sample 16,000 is index 500; the packet that was on its way
  // then is 10 ms earlier), not with its first sample (index 0). On a busy
  // machine the start-up loop may move the clock on a few steps more before
  // it sees the result: each 5 ms step is 2.5 indices.
  const int index = index_of[*first] - 1;
  EXPECT_GE(index, 490);
  EXPECT_LE(index, 550);
}

TEST_F(Worker, AMicrophoneRefusalAbortsAlthoughTheSystemWorked) {
  backend.script(platform::SourceKind::system_output, steady(stereo_float_48k));
  auto mic = steady(mono_int16_48k);
  mic.failure = platform::StartFailure{platform::StartStep::stream_start, "Access denied"};
  backend.script(platform::SourceKind::microphone, mic);
  start(true, true, "usb-mic");
  EXPECT_EQ(start_up(5ms).error(), microphone_access_denied_text);
  EXPECT_EQ(done.get().error(), microphone_access_denied_text);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(backend.live_streams(), 0);
  EXPECT_EQ(backend.stopped_streams(), 1);
}

TEST_F(Worker, AMicrophoneThatTimesOutIsStoppedAndNeverMixed) {
  backend.script(platform::SourceKind::system_output, steady(stereo_float_48k, [](uint64_t, uint16_t) { return 0.5f; }));
  auto mic = steady(mono_int16_48k, [](uint64_t, uint16_t) { return 0.25f; });
  // Its start comes long after the 2 s wait, so that a busy machine cannot
  // move the clock past it before the worker has seen the time-out.
  mic.startup_delay = 10s;
  backend.script(platform::SourceKind::microphone, mic);
  start(true, true);
  ASSERT_TRUE(start_up(5ms).ok());
  EXPECT_GE(clock.steady_now().time_since_epoch(), 2s);
  // Past the microphone's late start: it is stopped at once.
  for (int i = 0; i < 2400; ++i) {
    clock.advance(5ms);
    std::this_thread::sleep_for(200us);
  }
  ASSERT_TRUE(stop_and_finish().ok());
  EXPECT_EQ(backend.opens(platform::SourceKind::microphone), 1);
  EXPECT_EQ(backend.stopped_streams(), 2);
  EXPECT_EQ(backend.live_streams(), 0);
  EXPECT_EQ(mic_level->load(), 0.0f);
  const int16_t system_only = mix_sample_reference(0.5f, 0.0f);
  for (int16_t v : read_wav(file)->samples()) ASSERT_TRUE(v == 0 || v == system_only) << v;
}

TEST_F(Worker, AFailingSystemOutputLeavesTheMicrophoneAlone) {
  auto system = steady(stereo_float_48k);
  system.failure = platform::StartFailure{platform::StartStep::device, "No such entity"};
  backend.script(platform::SourceKind::system_output, system);
  backend.script(platform::SourceKind::microphone, steady(mono_int16_48k, [](uint64_t, uint16_t) { return 0.25f; }));
  start(true, true);
  ASSERT_TRUE(start_up().ok());
  record_for(1s, 2);
  ASSERT_TRUE(stop_and_finish().ok());
  auto samples = read_wav(file)->samples();
  EXPECT_EQ(samples[8000], mix_sample_reference(0.0f, 0.25f));
  EXPECT_EQ(system_level->load(), 0.0f);
}

TEST_F(Worker, BothFailingReportsTheMicrophoneThenTheSystem) {
  auto system = steady(stereo_float_48k);
  system.failure = platform::StartFailure{platform::StartStep::system_init, "Connection refused"};
  auto mic = steady(mono_int16_48k);
  mic.failure = platform::StartFailure{platform::StartStep::device, "No such entity"};
  backend.script(platform::SourceKind::system_output, system);
  backend.script(platform::SourceKind::microphone, mic);
  start(true, true);
  const char* text =
      "Microphone device unavailable (No such entity) \u00B7 System Audio could not connect to the sound server "
      "(Connection refused)";
  EXPECT_EQ(start_up().error(), text);
  EXPECT_EQ(done.get().error(), text);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Worker, AFileThatCannotBeCreatedAbortsWithTheSystemsText) {
  file = dir.path() / "missing-folder" / "recording.wav";
  backend.script(platform::SourceKind::system_output, steady(stereo_float_48k));
  start(true, false);
  EXPECT_EQ(start_up(5ms).error(), "No such file or directory");
  EXPECT_EQ(done.get().error(), "No such file or directory");
  EXPECT_EQ(backend.live_streams(), 0);
}

TEST_F(Worker, ARecordingStoppedAtOnceIsStillAWholeFile) {
  backend.script(platform::SourceKind::system_output, steady(stereo_float_48k, [](uint64_t, uint16_t) { return 0.5f; }));
  start(true, false);
  ASSERT_TRUE(start_up().ok());
  ASSERT_TRUE(stop_and_finish().ok());
  auto wav = read_wav(file);
  ASSERT_TRUE(wav && wav->has_pcm_header());
  EXPECT_EQ(wav->header_data_bytes(), wav->data_bytes_present());
  EXPECT_LE(wav->samples_present(), 320u + 16000u);
}

TEST_F(Worker, AStopDuringStartUpEndsItWithoutAFile) {
  auto system = steady(stereo_float_48k);
  system.startup_delay = 1500ms;
  backend.script(platform::SourceKind::system_output, system);
  start(true, false);
  clock.advance(500ms);
  stop->store(true);
  // The clock runs no faster than real time: a busy machine may keep the
  // capture threads waiting that long before they run.
  while (done.wait_for(5ms) != std::future_status::ready) clock.advance(5ms);
  EXPECT_FALSE(done.get().ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(backend.live_streams(), 0);
}

}  // namespace
}  // namespace corvamote::recording