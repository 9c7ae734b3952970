#include "app/recorder_status_push.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/fake_process_list.h"
#include "platform/fake/fake_shell.h"
#include "platform/fake/lockstep_clock.h"
#include "support/temp_data_home.h"

namespace corvamote::app {
namespace {

using namespace std::chrono_literals;
using platform::fake::LockstepClock;

struct MeterCase {
  float level;
  int percent;
};

class MeterPercent : public ::testing::TestWithParam<MeterCase> {};

TEST_P(MeterPercent, IsTheWidthThePageShowsForTheLevel) {
  EXPECT_EQ(meter_percent(GetParam().level), GetParam().percent) << GetParam().level;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeterPercent,
    ::testing::Values(MeterCase{0.0f, 0}, MeterCase{0.1f, 32}, MeterCase{0.2f, 64}, MeterCase{0.05f, 16},
                      MeterCase{0.001f, 0}, MeterCase{0.3125f, 100}, MeterCase{0.5f, 100}, MeterCase{1.0f, 100},
                      // 0.5 step rounds up.
                      MeterCase{0.0015625f, 1},
                      // The float nearest 0.0109375 lies a hair below it, but its
                      // JSON text, which the page reads, is 0.0109375: 3.5 steps.
                      MeterCase{0.0109375f, 4},
                      MeterCase{std::numeric_limits<float>::quiet_NaN(), 0},
                      MeterCase{std::numeric_limits<float>::infinity(), 0}));

recording::RecorderStatus recording(double elapsed, float system = 0, float mic = 0) {
  recording::RecorderStatus status;
  status.is_recording = true;
  status.elapsed_seconds = elapsed;
  status.system_level = system;
  status.mic_level = mic;
  status.title = "Weekly sync";
  return status;
}

recording::RecorderStatus losing(recording::RecorderStatus status, bool system, bool mic) {
  status.system_lost = system;
  status.mic_lost = mic;
  return status;
}

TEST(PushedStatus, CarriesWhatThePagesReadInTheFormsOfTheCommand) {
  EXPECT_EQ(pushed_status_json(recording(65.5, 0.1f, 0.5f)),
            R"({"is_recording":true,"elapsed_seconds":65.5,"system_level":0.1,"mic_level":0.5,)"
            R"("system_lost":false,"mic_lost":false})");
  EXPECT_EQ(pushed_status_json(recording::RecorderStatus{}),
            R"({"is_recording":false,"elapsed_seconds":0.0,"system_level":0.0,"mic_level":0.0,)"
            R"("system_lost":false,"mic_lost":false})");
  auto lost = recording(1.0);
  lost.mic_lost = true;
  EXPECT_EQ(pushed_status_json(lost), R"({"is_recording":true,"elapsed_seconds":1.0,"system_level":0.0,)"
                                      R"("mic_level":0.0,"system_lost":false,"mic_lost":true})");
}

// The pusher on its own thread against a status the test sets, in lock step
// with the test's clock.
class Push : public ::testing::Test {
 protected:
  ~Push() override {
    stop.request_stop();
    if (pusher.joinable()) pusher.join();
  }

  void start() {
    pusher = std::thread([this] {
      push_recorder_status(
          shell,
          [this] {
            std::lock_guard lock(mutex);
            auto status = next;
            // A status that follows the clock, as the recorder's does.
            if (follow_clock && status.is_recording)
              status.elapsed_seconds += std::chrono::duration<double>(clock.steady_now().time_since_epoch()).count();
            return status;
          },
          clock, stop.get_token());
    });
  }
  void set(const recording::RecorderStatus& status) {
    std::lock_guard lock(mutex);
    next = status;
  }
  // Moves the clock on in 10 ms steps; the events that went to the window meanwhile.
  std::vector<std::string> run_for(std::chrono::milliseconds duration, const std::string& window) {
    const auto before = shell.events().size();
    for (auto t = 0ms; t < duration; t += 10ms) EXPECT_TRUE(clock.step(1, 10ms));
    std::vector<std::string> told;
    auto events = shell.events();
    for (size_t i = before; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "recorder-status-changed");
      if (events[i].window == window) told.push_back(events[i].payload_json);
    }
    return told;
  }

  platform::fake::FakeShell shell;
  LockstepClock clock{0};
  std::mutex mutex;
  recording::RecorderStatus next;
  bool follow_clock = false;
  std::stop_source stop;
  std::thread pusher;
};

TEST_F(Push, ThePopoverIsToldAtItsStepsOnlyWhenItsTimerOrAMeterChanges) {
  shell.add_window("main");
  set(recording(10.25, 0.1f, 0.2f));
  start();
  EXPECT_EQ(run_for(170ms, "main"), std::vector<std::string>{}) << "before the first step";

  struct Step {
    recording::RecorderStatus status;
    bool told;
  };
  const std::vector<Step> steps{
      {recording(10.25, 0.1f, 0.2f), true},    // first step: the page is told
      {recording(10.4, 0.1f, 0.2f), false},    // 00:10, 32 %, 64 %: as shown
      {recording(10.6, 0.1002f, 0.2f), false},  // still 32 %
      {recording(10.8, 0.3f, 0.2f), true},     // 96 %
      {recording(10.95, 0.3f, 0.5f), true},    // 100 %
      {recording(11.1, 0.3f, 0.9f), true},     // 00:11
      {recording(11.3, 0.301f, 0.95f), false},  // 96 %, 100 %: as shown
      {recording(11.5, 0.0015625f, 0.95f), true},
      // A source lost or back is told at the next step, whatever the meters do.
      {losing(recording(11.6, 0.0015625f, 0.95f), false, true), true},
      {losing(recording(11.7, 0.0015625f, 0.95f), true, true), true},
      {losing(recording(11.8, 0.0015625f, 0.95f), true, true), false},
      {recording(11.9, 0.0015625f, 0.95f), true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    set(steps[i].status);
    auto told = run_for(i == 0 ? 10ms : 180ms, "main");
    if (steps[i].told) {
      EXPECT_EQ(told, std::vector<std::string>{pushed_status_json(steps[i].status)}) << "step " << i;
    } else {
      EXPECT_EQ(told, std::vector<std::string>{}) << "step " << i;
    }
  }
}

TEST_F(Push, TheStripIsToldAtEachNewSecondAndNeverForTheMeters) {
  shell.add_window("hud");
  follow_clock = true;
  set(recording(5.25, 0.1f, 0.2f));
  start();
  // 5.25 s: the next second is due in 750 ms.
  EXPECT_EQ(run_for(740ms, "hud"), std::vector<std::string>{});
  EXPECT_EQ(run_for(10ms, "hud"), std::vector<std::string>{pushed_status_json(recording(6.0, 0.1f, 0.2f))});
  set(recording(5.25, 0.4f, 0.05f));
  EXPECT_EQ(run_for(990ms, "hud"), std::vector<std::string>{});
  EXPECT_EQ(run_for(10ms, "hud"), std::vector<std::string>{pushed_status_json(recording(7.0, 0.4f, 0.05f))});
  EXPECT_EQ(run_for(3000ms, "hud").size(), 3u);
}

TEST_F(Push, TheStripIsToldOfASourceLostOrBackBeforeItsNextSecond) {
  shell.add_window("hud");
  follow_clock = true;
  set(recording(5.25));
  start();
  EXPECT_EQ(run_for(750ms, "hud").size(), 1u) << "its first second";
  for (bool lost : {true, false}) {
    set(losing(recording(5.25), lost, false));
    // The popover's next step comes within 180 ms, the next second later.
    auto told = run_for(190ms, "hud");
    ASSERT_EQ(told.size(), 1u) << lost;
    EXPECT_NE(told[0].find(lost ? R"("system_lost":true)" : R"("system_lost":false)"), std::string::npos) << told[0];
  }
}

TEST_F(Push, EachWindowGetsOnlyItsOwnAndAHiddenOneNothing) {
  auto main = shell.add_window("main");
  auto hud = shell.add_window("hud", false);
  follow_clock = true;
  set(recording(0.0, 0.1f));
  start();
  // Over 2 s the popover is told at its first step and when its second
  // changes; the hidden strip is told nothing.
  EXPECT_EQ(run_for(2000ms, "main").size(), 2u);
  for (const auto& event : shell.events()) EXPECT_EQ(event.window, "main");

  // The popover hides and the strip shows: only the strip is told.
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(hud->show());
  const auto before = shell.events().size();
  set(recording(0.0, 0.2f));
  EXPECT_EQ(run_for(2000ms, "hud").size(), 2u);
  const auto events = shell.events();
  for (size_t i = before; i < events.size(); ++i) EXPECT_EQ(events[i].window, "hud");

  // Shown again, the popover is told at its next step, even with the very
  // figures it was last told before it hid (00:01, 32 %, 0 %).
  ASSERT_TRUE(main->show());
  set(recording(-3.0, 0.1f));
  EXPECT_EQ(run_for(180ms, "main").size(), 1u);
}

TEST_F(Push, TheStopReachesThePopoverAtOnceAndEndsThePush) {
  shell.add_window("main");
  set(recording(42.5, 0.2f, 0.2f));
  start();
  EXPECT_EQ(run_for(180ms, "main").size(), 1u);
  EXPECT_EQ(run_for(220ms, "main").size(), 0u);
  set(recording::RecorderStatus{});
  EXPECT_EQ(run_for(90ms, "main").size(), 0u);
  // At 500 ms the strip's next second is due, before the popover's next
  // step: the stop is seen and told there.
  clock.advance(10ms);
  pusher.join();
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].window, "main");
  EXPECT_EQ(events[1].payload_json, pushed_status_json(recording::RecorderStatus{}));
}

TEST_F(Push, AStopRequestEndsItWithoutTheClockMoving) {
  shell.add_window("main");
  set(recording(1.0));
  start();
  while (clock.sleepers() == 0) std::this_thread::yield();
  stop.request_stop();
  pusher.join();
  EXPECT_TRUE(shell.events().empty());
}

// Two recordings in a row, the second started before the pusher of the first
// has seen the stop: one pusher follows both, so each change is told once.
TEST(StatusPushOfRecordings, ARecordingThatFollowsAnotherAtOnceIsToldOnce) {
  testing::TempDataHome home;
  LockstepClock clock{0};
  platform::fake::FakeCaptureBackend capture{clock};
  platform::fake::FakeProcessList processes;
  platform::fake::FakeShell shell;
  shell.add_window("main");
  TaskRunner tasks;
  Services services{tasks, clock, build_settings(), capture, processes};
  auto recorder = std::make_shared<recording::RecorderState>();
  auto push = std::make_shared<RecorderStatusPush>();
  const recording::RecordingRequest request{"Weekly sync", true, false, std::nullopt};
  // Start and stop wait on the clock: it moves on meanwhile.
  const auto while_the_clock_runs = [&](auto call) {
    auto result = std::async(std::launch::async, call);
    while (result.wait_for(200us) != std::future_status::ready) clock.advance(1ms);
    return result.get();
  };

  ASSERT_TRUE(while_the_clock_runs([&] { return recording::recorder_start(*recorder, request, {capture, clock}); }));
  RecorderStatusPush::follow_recording(push, shell, recorder, services);
  ASSERT_TRUE(while_the_clock_runs([&] { return recording::recorder_stop(*recorder, clock); }));
  ASSERT_TRUE(while_the_clock_runs([&] { return recording::recorder_start(*recorder, request, {capture, clock}); }));
  RecorderStatusPush::follow_recording(push, shell, recorder, services);
  const auto before = shell.events().size();
  // The worker, its capture thread and the pusher.
  for (auto t = 0ms; t < 3000ms; t += 5ms) ASSERT_TRUE(clock.step(3, 5ms));

  // The levels stay 0: what the popover shows changes with its seconds alone.
  const auto events = shell.events();
  std::vector<int64_t> seconds_told;
  for (size_t i = before; i < events.size(); ++i) {
    std::smatch elapsed;
    ASSERT_TRUE(std::regex_search(events[i].payload_json, elapsed, std::regex(R"("elapsed_seconds":([0-9.]+))")));
    seconds_told.push_back(static_cast<int64_t>(std::stod(elapsed[1])));
  }
  ASSERT_GE(seconds_told.size(), 3u);
  for (size_t i = 1; i < seconds_told.size(); ++i)
    EXPECT_EQ(seconds_told[i], seconds_told[i - 1] + 1) << "told twice, or a second left out";
  ASSERT_TRUE(while_the_clock_runs([&] { return recording::recorder_stop(*recorder, clock); }));
  services.shutdown.request_stop();
  tasks.wait_idle();
}

}  // namespace
}  // namespace corvamote::app