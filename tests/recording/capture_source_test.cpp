/*
 * Checks how one sound source is captured: the wording of its failures, the level of a block, the
 * queue of samples, and the thread that brings them together. The thread tests run
 * capture_source_thread on a real thread, against a scripted backend and a clock that only the
 * test moves. Each one sets its scripts first, calls start(), waits for the start-up result, then
 * moves the clock and looks at the level, the lost flag and the queue that it shares with the
 * thread. Scripts for reopening have to be in place before the clock reaches the loss.
 */
#include "recording/capture_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/lockstep_clock.h"
#include "support/case_name.h"

namespace corvamote::recording {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeCaptureBackend;
using platform::fake::FakeSourceScript;
using platform::fake::LockstepClock;
using testing::case_name;

struct DeniedCase {
  const char* text;
  bool denied;
};

class IsAccessDenied : public ::testing::TestWithParam<DeniedCase> {};

TEST_P(IsAccessDenied, RecognisesARefusalInAnyCase) {
  EXPECT_EQ(is_access_denied(GetParam().text), GetParam().denied) << GetParam().text;
}

// The German text holds none of the English wording, so only its code can mark it, here with a
// capital X. A refused connection is not a refusal of access, and an empty text is none either.
INSTANTIATE_TEST_SUITE_P(Texts, IsAccessDenied,
                         ::testing::Values(DeniedCase{"Windows returned an error: (0x80070005)", true},
                                           DeniedCase{"E_ACCESSDENIED", true}, DeniedCase{"Access is denied.", true},
                                           DeniedCase{"Zugriff verweigert (0X80070005)", true},
                                           DeniedCase{"Access denied", true}, DeniedCase{"DENIED", true},
                                           DeniedCase{"Connection refused", false},
                                           DeniedCase{"No such entity", false}, DeniedCase{"", false}),
                         [](const auto& info) { return case_name(info.param.text); });

struct FailureTextCase {
  platform::SourceKind kind;
  platform::StartStep step;
  const char* detail;
  const char* text;
};

class StartFailureText : public ::testing::TestWithParam<FailureTextCase> {};

TEST_P(StartFailureText, IsWordedFromTheFailedStep) {
  const auto& c = GetParam();
  EXPECT_EQ(start_failure_text(c.kind, {c.step, c.detail}), c.text);
}

constexpr auto sys = platform::SourceKind::system_output;
constexpr auto mic = platform::SourceKind::microphone;

// "microphone_audio_client_Access_denied".
std::string failure_text_case_name(const ::testing::TestParamInfo<FailureTextCase>& info) {
  // Indexed by the numeric value of StartStep, so the names must stand in the order in which the
  // enum declares its steps. A step added to the enum needs its name here, or the index runs past
  // the end.
  static const char* const steps[] = {"system_init",  "device",         "audio_client", "init",
                                      "event_handle", "capture_client", "stream_start"};
  const auto& c = info.param;
  // Test names within a suite must be unique and may hold only letters, digits and underscores.
  // "Access denied" occurs with several steps and with both kinds, so all three parts are needed
  // to tell the cases apart.
  return std::string(c.kind == sys ? "system" : "microphone") + "_" + steps[static_cast<int>(c.step)] + "_" +
         case_name(c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StartFailureText,
    ::testing::Values(
        FailureTextCase{sys, platform::StartStep::system_init, "Connection refused",
                        "System Audio could not connect to the sound server (Connection refused)"},
        FailureTextCase{sys, platform::StartStep::device, "No such entity", "System Audio device unavailable (No such entity)"},
        FailureTextCase{mic, platform::StartStep::audio_client, "Timeout", "Microphone audio client failed (Timeout)"},
        FailureTextCase{mic, platform::StartStep::init, "Not supported", "Microphone init failed (Not supported)"},
        FailureTextCase{sys, platform::StartStep::event_handle, "x", "System Audio event handle failed (x)"},
        FailureTextCase{mic, platform::StartStep::capture_client, "y", "Microphone capture client failed (y)"},
        FailureTextCase{sys, platform::StartStep::stream_start, "z", "System Audio stream start failed (z)"},
        // The microphone's refusal at the device, client, format or start step is told as such...
        FailureTextCase{mic, platform::StartStep::device, "Access denied", microphone_access_denied_text},
        FailureTextCase{mic, platform::StartStep::audio_client, "Access denied", microphone_access_denied_text},
        FailureTextCase{mic, platform::StartStep::init, "code 0x80070005", microphone_access_denied_text},
        FailureTextCase{mic, platform::StartStep::stream_start, "access is denied", microphone_access_denied_text},
        // ...but not at the other steps, and never for the system output.
        FailureTextCase{mic, platform::StartStep::system_init, "Access denied",
                        "Microphone could not connect to the sound server (Access denied)"},
        FailureTextCase{mic, platform::StartStep::event_handle, "Access denied", "Microphone event handle failed (Access denied)"},
        FailureTextCase{mic, platform::StartStep::capture_client, "Access denied",
                        "Microphone capture client failed (Access denied)"},
        FailureTextCase{sys, platform::StartStep::device, "Access denied", "System Audio device unavailable (Access denied)"}),
    failure_text_case_name);

TEST(Levels, AreTheBlocksRmsTimesFiveInSinglePrecision) {
  EXPECT_EQ(block_level(std::vector<float>(160, 0.125f)), 0.625f);
  // 0.25 × 5 would be 1.25; the level is capped at 1.
  EXPECT_EQ(block_level(std::vector<float>(160, 0.25f)), 1.0f);
  // Pins the rounding of float arithmetic: worked out in double, the same block would come to 0.5
  // once rounded to float, not to this value just below it.
  EXPECT_EQ(static_cast<double>(block_level(std::vector<float>(160, 0.1f))), 0.4999998211860657);
  EXPECT_EQ(block_level(std::vector<float>(160, 0.0f)), 0.0f);
}

TEST(Levels, DecayByHalfUntilTheyAreNoMoreThanTwoHundredths) {
  std::vector<float> seen;
  for (float level = 0.8f; level > 0.0f;) seen.push_back(level = decayed_level(level));
  // 0.025 is still above 0.02 and is halved to 0.0125; that is not above it, so the next step goes
  // straight to 0. Without that cut-off the halving would go on through ever smaller values.
  // Halving a float of this size is exact, so the values can be compared for equality.
  EXPECT_EQ(seen, (std::vector<float>{0.4f, 0.2f, 0.1f, 0.05f, 0.025f, 0.0125f, 0.0f}));
  // The limit itself already counts as silence: 0.02 gives 0, not 0.01.
  EXPECT_EQ(decayed_level(0.02f), 0.0f);
}

TEST(SampleQueue, WrapsAroundAndGrowsWithoutLosingOrder) {
  SampleRing ring(4);
  std::vector<float> out(8);
  ring.push_back(std::vector<float>{1, 2, 3});
  EXPECT_EQ(ring.pop_front(2, out.data()), 2u);
  // The pop left only the 3, so these samples bring the ring to four, the size it was made with,
  // and the last of them go into the places freed at its start.
  ring.push_back(std::vector<float>{4, 5, 6});  // wraps
  ring.push_back(std::vector<float>{7, 8});     // grows
  EXPECT_EQ(ring.size(), 6u);
  EXPECT_EQ(ring.drop_front(1), 1u);
  // Asks for more than is there: the 3 has been dropped, so five samples are left. The returned
  // count, not the requested one, says how much of the buffer is filled.
  EXPECT_EQ(ring.pop_front(10, out.data()), 5u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{4, 5, 6, 7, 8}));
}

TEST(SampleQueue, APoisonedQueueGivesNothingAndDropsWhatIsAppended) {
  SampleQueue queue;
  queue.append_keeping_newest(std::vector<float>{0.5f});
  try {
    // An exception that leaves the callback poisons the queue, since the ring may have been left
    // half changed. From then on with_samples returns false, and even the 0.5 queued earlier
    // cannot be reached.
    queue.with_samples([](SampleRing&) { throw std::runtime_error("fault while holding the lock"); });
  } catch (const std::runtime_error&) {
  }
  // Must return quietly: an exception here would fail the test, and in a capture thread it would
  // escape from the code that delivers the sound.
  queue.append_keeping_newest(std::vector<float>{0.25f});
  EXPECT_FALSE(queue.with_samples([](SampleRing&) {}));
}

// Hands every open and reopen on to the fake and keeps the microphone id it
// came with, whatever the kind (the fake keeps the microphones' ids only).
class IdKeepingBackend final : public platform::CaptureBackend {
 public:
  // Keeps only a reference, so the inner backend must outlive this one.
  explicit IdKeepingBackend(platform::CaptureBackend& inner) : inner_(inner) {}
  platform::OpenResult open(platform::SourceKind kind, const std::optional<std::string>& mic_device_id) override {
    ids.push_back(mic_device_id);
    return inner_.open(kind, mic_device_id);
  }
  platform::OpenResult reopen(platform::SourceKind kind, const std::optional<std::string>& named_microphone) override {
    reopen_ids.push_back(named_microphone);
    return inner_.reopen(kind, named_microphone);
  }
  platform::CaptureEndpointList capture_endpoints() override { return inner_.capture_endpoints(); }

  // Filled on the capture thread, so a test reads these lists only once the start-up result has
  // arrived or the clock has been stepped past the reopen in question.
  std::vector<std::optional<std::string>> ids;
  std::vector<std::optional<std::string>> reopen_ids;

 private:
  platform::CaptureBackend& inner_;
};

// A capture thread run against the fake backend on a clock that moves in
// lock step with it.
class CaptureThread : public ::testing::Test {
 protected:
  // Sets the script before the thread exists, as the thread opens its source straight away. The
  // sender of the start-up result moves into the thread while the receiver stays in the fixture.
  // The thread also uses the fixture's opener and clock by way of this, so it must be joined
  // before the fixture is destroyed.
  void start(platform::SourceKind kind, FakeSourceScript script, std::optional<std::string> mic_id = std::nullopt) {
    backend.script(kind, std::move(script));
    auto [sender, receiver] = make_init_channel();
    init.emplace(std::move(receiver));
    CaptureSourceInput input{kind, std::move(mic_id), std::move(sender), SourceStop{stop}, level, queue, lost};
    thread =
        std::thread([this, input = std::move(input)]() mutable { capture_source_thread(opener, clock, std::move(input)); });
  }
  Status start_up_result() {
    // Waits by system_clock() because the fixture's own clock stands still while the test is
    // blocked here. A thread that never reports turns into a failed status after 30 s instead of a
    // hang.
    auto result = init->receive_for(system_clock(), 30s);
    return result ? *result : fail("no start-up result");
  }
  // Runs the clock in steps of 10 ms while the capture thread sleeps on it.
  void run_for(std::chrono::milliseconds duration) {
    // A duration that is not a multiple of 10 ms is rounded up to the next step.
    for (auto t = 0ms; t < duration; t += 10ms) ASSERT_TRUE(clock.step(1, 10ms));
  }
  // Empties the queue, so a second call returns only what has arrived since. The vector is sized
  // inside the callback, under the same lock as the pop, so the size cannot change between the
  // two. A poisoned queue gives an empty vector.
  std::vector<float> queued() {
    std::vector<float> out;
    queue->with_samples([&](SampleRing& ring) {
      out.resize(ring.size());
      ring.pop_front(out.size(), out.data());
    });
    return out;
  }
  void TearDown() override {
    // The flag alone does not wake a thread that sleeps on the test's clock, so the clock is moved
    // on until the stream has been let go. The short real sleep gives the thread time to run
    // between the moves. A thread that the test has joined itself is no longer joinable and is
    // passed over.
    stop->store(true);
    while (thread.joinable() && backend.live_streams() > 0) {
      clock.advance(10ms);
      std::this_thread::sleep_for(1ms);
    }
    if (thread.joinable()) thread.join();
  }

  // The order of these members matters: the backend is built from the clock and the opener from
  // the backend, and members are built in the order of their declaration.
  LockstepClock clock;
  FakeCaptureBackend backend{clock};
  IdKeepingBackend opener{backend};
  StopFlag stop = make_stop_flag();
  LevelCell level = make_level_cell();
  LostCell lost = make_lost_cell();
  std::shared_ptr<SampleQueue> queue = std::make_shared<SampleQueue>();
  std::optional<InitReceiver> init;
  std::thread thread;
};

TEST_F(CaptureThread, AFailedStartUpSendsItsTextAndTouchesNothing) {
  FakeSourceScript script;
  script.failure = platform::StartFailure{platform::StartStep::init, "E_ACCESSDENIED"};
  start(mic, script);
  auto result = start_up_result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), microphone_access_denied_text);
  // No stop is needed, as the thread ends by itself after a failed start. Joining first makes sure
  // that nothing can still change the level or the queue when they are checked.
  thread.join();
  EXPECT_EQ(level->load(), 0.0f);
  EXPECT_TRUE(queued().empty());
}

TEST_F(CaptureThread, StereoFloatAt48kGivesOneSampleInThreeWithTheLevel) {
  FakeSourceScript script;  // 48 kHz stereo float, packets of 10 ms (480 frames)
  script.signal = [](uint64_t, uint16_t channel) { return channel == 0 ? 0.25f : 0.0f; };
  start(sys, script);
  ASSERT_TRUE(start_up_result().ok());
  ASSERT_TRUE(clock.step(1, 10ms));
  // The channels are averaged, (0.25 + 0) / 2 = 0.125, and 480 frames at 48 kHz become 160 samples
  // at 16 kHz. The level follows as 0.125 × 5 = 0.625.
  EXPECT_EQ(queued(), std::vector<float>(160, 0.125f));
  EXPECT_EQ(level->load(), 0.625f);
}

struct LayoutCase {
  const char* name;
  platform::DeviceSampleFormat format;
};

// Found by gtest through the type's namespace; without it a failing case would be printed as raw
// bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class CaptureLayouts : public CaptureThread, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(CaptureLayouts, EveryLayoutArrivesAsTheSameSamples) {
  FakeSourceScript script;
  script.format = GetParam().format;
  // A power of two has an exact value in every one of these formats, for example 4096 of 32768 in
  // 16 bits, so the samples can be compared for equality. A constant signal also stays the same
  // through any change of rate.
  script.signal = [](uint64_t, uint16_t) { return 0.125f; };
  start(sys, script);
  ASSERT_TRUE(start_up_result().ok());
  run_for(1000ms);
  auto samples = queued();
  // One second of any rate is 16,000 samples, give or take the last fraction.
  EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0, 1.0);
  EXPECT_EQ(samples, std::vector<float>(samples.size(), 0.125f));
  EXPECT_EQ(level->load(), 0.625f);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureLayouts,
                         ::testing::Values(LayoutCase{"float32_stereo_48k", {2, 48000, 32, true}},
                                           LayoutCase{"int16_mono_44k1", {1, 44100, 16, false}},
                                           LayoutCase{"int24_six_channels_96k", {6, 96000, 24, false}},
                                           LayoutCase{"int32_stereo_22k05", {2, 22050, 32, false}},
                                           LayoutCase{"float32_mono_16k", {1, 16000, 32, true}},
                                           LayoutCase{"int16_stereo_8k", {2, 8000, 16, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureThread, ASilentOutputLetsTheLevelFallByHalfEachPass) {
  FakeSourceScript script;
  script.delivers = false;
  // Set before the thread starts, so that the first wait without sound already halves it to 0.4.
  level->store(0.8f);
  start(sys, script);
  ASSERT_TRUE(start_up_result().ok());
  std::vector<float> seen;
  for (int pass = 0; pass < 7; ++pass) {
    ASSERT_TRUE(clock.step(1, 40ms));  // each wait times out after 40 ms
    seen.push_back(level->load());
  }
  EXPECT_EQ(seen, (std::vector<float>{0.4f, 0.2f, 0.1f, 0.05f, 0.025f, 0.0125f, 0.0f}));
  EXPECT_TRUE(queued().empty());
}

TEST_F(CaptureThread, AQueueNobodyReadsKeepsTheNewestThreeSecondsAndTheLastBlock) {
  FakeSourceScript script;
  script.format = {1, 16000, 32, true};
  // Each sample carries its frame number, which shows exactly which part of the sound was kept.
  script.signal = [](uint64_t frame, uint16_t) { return static_cast<float>(frame) / 1e6f; };
  start(sys, script);
  ASSERT_TRUE(start_up_result().ok());
  run_for(4000ms);
  auto samples = queued();
  // Four seconds make 64,000 samples, of which three seconds (48,000) and the last block of 160
  // remain. The oldest one kept is therefore frame 64,000 − 48,160 = 15,840.
  EXPECT_EQ(samples.size(), 48000u + 160u);
  EXPECT_EQ(samples.back(), static_cast<float>(63999) / 1e6f);
  EXPECT_EQ(samples.front(), static_cast<float>(64000 - 48160) / 1e6f);
}

TEST_F(CaptureThread, AStopWhileWaitingEndsTheThreadWithinOneWaitAndStopsTheStream) {
  FakeSourceScript script;
  script.delivers = false;
  start(mic, script, "usb-mic-7");
  ASSERT_TRUE(start_up_result().ok());
  ASSERT_TRUE(clock.step(1, 10ms));  // asleep in its 40 ms wait
  stop->store(true);
  // Together with the 10 ms above this completes the 40 ms wait, after which the thread must see
  // the flag.
  clock.advance(30ms);
  thread.join();
  EXPECT_EQ(backend.stopped_streams(), 1);
  EXPECT_EQ(backend.live_streams(), 0);
  EXPECT_EQ(backend.microphone_ids_opened(), (std::vector<std::optional<std::string>>{"usb-mic-7"}));
}

// A 16 kHz mono source holding 0.125, so that each queued sample is one of
// the clock's: lost 1 s in.
FakeSourceScript lost_after_a_second() {
  FakeSourceScript script;
  script.format = {1, 16000, 32, true};
  script.signal = [](uint64_t, uint16_t) { return 0.125f; };
  script.lost_at = 1s;
  return script;
}

// Given to a reopen, this failure is not reported as a start-up failure, since that result was
// sent long before; it shows only in the lost flag staying set.
FakeSourceScript failing_open() {
  FakeSourceScript script;
  script.failure = platform::StartFailure{platform::StartStep::device, "No such entity"};
  return script;
}

TEST_F(CaptureThread, ALostStreamIsOpenedAgainEveryHalfSecondUntilItWorksAndSaysSoMeanwhile) {
  // The same source without a time of loss, so that the reopen which succeeds lasts to the end of
  // the test.
  auto back = lost_after_a_second();
  back.lost_at.reset();
  backend.script_reopens(mic, {failing_open(), failing_open(), failing_open(), back});
  start(mic, lost_after_a_second(), "usb-mic-7");
  ASSERT_TRUE(start_up_result().ok());

  run_for(990ms);
  EXPECT_FALSE(lost->load());
  EXPECT_TRUE(backend.reopen_times(mic).empty());
  // Lost: the level falls, the stream is let go and the source is tried at
  // once, then every 500 ms, always as the microphone it was.
  run_for(310ms);
  EXPECT_TRUE(lost->load());
  EXPECT_EQ(level->load(), 0.0f);
  EXPECT_EQ(backend.stopped_streams(), 1);
  EXPECT_EQ(backend.live_streams(), 0);
  // Now at 2400 ms: the tries at 1500 and 2000 ms have failed as well.
  run_for(1100ms);
  EXPECT_TRUE(lost->load());
  // Now at 2600 ms: the fourth try, at 2500 ms, has worked, and the level is back at 0.125 × 5.
  run_for(200ms);
  EXPECT_FALSE(lost->load());
  EXPECT_EQ(backend.live_streams(), 1);
  EXPECT_EQ(level->load(), 0.625f);

  const auto times = backend.reopen_times(mic);
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(times[i].time_since_epoch(), 1000ms + 500ms * static_cast<int>(i)) << "reopen " << i;
  EXPECT_EQ(opener.reopen_ids, std::vector<std::optional<std::string>>(4, "usb-mic-7"));
}

TEST_F(CaptureThread, ASourceLostAgainAsSoonAsItOpensIsTriedNoMoreThanTwiceASecond) {
  auto short_lived = lost_after_a_second();
  short_lived.lost_at = 20ms;
  backend.script_reopens(mic, {short_lived});
  start(mic, lost_after_a_second());
  ASSERT_TRUE(start_up_result().ok());
  run_for(4000ms);
  const auto times = backend.reopen_times(mic);
  ASSERT_GE(times.size(), 5u);
  // The loss at 1 s allows tries at 1, 1.5, 2, 2.5, 3, 3.5 and 4 s at the most, which makes seven.
  // Without the interval, a source that lasts 20 ms would be reopened many times a second.
  EXPECT_LE(times.size(), 7u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], reopen_interval) << "reopen " << i;
  // Every stream opened, the first one and one for each reopen, is either still live or was
  // stopped, so none was dropped without a stop.
  EXPECT_EQ(backend.live_streams() + backend.stopped_streams(), static_cast<int>(times.size()) + 1);
}

struct ReopenedAsCase {
  const char* name;
  platform::SourceKind kind;
  std::optional<std::string> id;
  std::optional<std::string> reopened;
};

void PrintTo(const ReopenedAsCase& c, std::ostream* os) { *os << c.name; }

class ReopenedAs : public CaptureThread, public ::testing::WithParamInterface<ReopenedAsCase> {};

TEST_P(ReopenedAs, TheSameSourceItWasStartedWith) {
  const auto& c = GetParam();
  start(c.kind, lost_after_a_second(), c.id);
  ASSERT_TRUE(start_up_result().ok());
  // Long enough for the try at 1000 ms and too short for one at 1500 ms, so exactly one id is
  // expected.
  run_for(1100ms);
  EXPECT_EQ(opener.reopen_ids, std::vector<std::optional<std::string>>{c.reopened});
}

// Only a microphone that was named is asked for again by its id. "default", an empty id and no id
// all reach the backend as no name, and the system output drops an id given to it by mistake.
INSTANTIATE_TEST_SUITE_P(
    Ids, ReopenedAs,
    ::testing::Values(ReopenedAsCase{"named_microphone", mic, "usb-mic-7", "usb-mic-7"},
                      ReopenedAsCase{"default_microphone", mic, "default", std::nullopt},
                      ReopenedAsCase{"no_id", mic, std::nullopt, std::nullopt},
                      ReopenedAsCase{"empty_id", mic, "", std::nullopt},
                      ReopenedAsCase{"system_output", sys, "usb-mic-7", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureThread, ASourceBackFromALossQueuesSilenceForItsAbsenceSoItsQueueKeepsToTheClock) {
  auto back = lost_after_a_second();
  back.lost_at.reset();
  back.startup_delay = 200ms;  // and its first packet 10 ms after that
  backend.script_reopens(sys, {failing_open(), back});
  start(sys, lost_after_a_second());
  ASSERT_TRUE(start_up_result().ok());
  run_for(2500ms);
  ASSERT_FALSE(lost->load());

  // Nobody took from the queue: it holds a sample for every moment of the
  // clock, as a source that never went away, give or take the last packet;
  // the signal before the loss, silence while away (until 10 ms after the
  // second reopen at 1.5 s, which took 200 ms), the signal again once back.
  auto samples = queued();
  // At 16 samples per millisecond, 2500 ms give 40,000 samples, with silence from about 16,000 and
  // the signal again from about 27,200. The margin of 160 is one packet of 10 ms.
  EXPECT_NEAR(static_cast<double>(samples.size()), 2500 * 16.0, 160.0);
  auto first_silent = std::find(samples.begin(), samples.end(), 0.0f);
  auto back_at = std::find(first_silent, samples.end(), 0.125f);
  EXPECT_NEAR(static_cast<double>(first_silent - samples.begin()), 1000 * 16.0, 160.0);
  EXPECT_NEAR(static_cast<double>(back_at - samples.begin()), 1700 * 16.0, 160.0);
  // The silence is one unbroken stretch: once the signal is back, no zero may follow.
  EXPECT_EQ(std::count(back_at, samples.end(), 0.0f), 0);
}

TEST_F(CaptureThread, AStopWhileALostSourceWaitsToComeBackEndsTheThreadWithinOneWait) {
  backend.script_reopens(mic, {failing_open()});
  start(mic, lost_after_a_second());
  ASSERT_TRUE(start_up_result().ok());
  run_for(1200ms);
  ASSERT_TRUE(lost->load());
  stop->store(true);
  // The next try is not due until 1500 ms, yet the thread must end by 1240 ms. It therefore has to
  // wait for that try in short pieces and look at the flag after each; a single sleep up to the
  // try would leave the join hanging.
  clock.advance(40ms);
  thread.join();
  EXPECT_EQ(backend.live_streams(), 0);
  EXPECT_EQ(backend.reopen_times(mic).size(), 1u);
}

TEST_F(CaptureThread, TheSystemOutputIsOpenedWithoutAMicrophoneId) {
  start(sys, FakeSourceScript{}, "usb-mic-7");
  ASSERT_TRUE(start_up_result().ok());
  EXPECT_EQ(backend.opens(sys), 1);
  EXPECT_TRUE(backend.microphone_ids_opened().empty());
  // Seen in front of the fake, which shows that the capture thread itself took the id away.
  EXPECT_EQ(opener.ids, (std::vector<std::optional<std::string>>{std::nullopt}));
}

}  // namespace
}  // namespace corvamote::recording
