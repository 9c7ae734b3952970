#include "app/meeting_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/fake/fake_process_list.h"
#include "platform/fake/fake_shell.h"
#include "support/case_name.h"

namespace corvamote::app {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeProcessList;

struct NameCase {
  std::vector<std::string> processes;
  std::optional<std::string> announced;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  for (const auto& p : c.processes) *os << '[' << p << ']';
}

class MeetingNames : public ::testing::TestWithParam<NameCase> {};

// "Zoom_exe", "bash_and_empty_and_zoom_exe", "no_process".
std::string processes_name(const ::testing::TestParamInfo<NameCase>& info) {
  std::string name;
  for (const auto& process : info.param.processes) name += (name.empty() ? "" : "_and_") + testing::case_name(process);
  return name.empty() ? "no_process" : name;
}

TEST_P(MeetingNames, MatchOnlyTheWholeLowerCasedName) {
  FakeProcessList processes;
  processes.set(GetParam().processes);
  EXPECT_EQ(detect_meeting_app(processes), GetParam().announced);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MeetingNames,
    ::testing::Values(
        NameCase{{"Zoom.exe"}, "Zoom"}, NameCase{{"ZOOM.EXE"}, "Zoom"}, NameCase{{"zoom.exe"}, "Zoom"},
        NameCase{{"ms-teams.exe"}, "Microsoft Teams"}, NameCase{{"Teams.exe"}, "Microsoft Teams"},
        NameCase{{"CiscoCollabHost.exe"}, "Webex"}, NameCase{{"ciscocollabhost.exe"}, "Webex"},
        NameCase{{"webexmta.exe"}, "Webex"},
        NameCase{{"ms-teams.exe", "teams.exe"}, "Microsoft Teams"},
        NameCase{{"bash", "", "zoom.exe"}, "Zoom"},
        // Only the exact whole name counts.
        NameCase{{"zoomit.exe"}, std::nullopt}, NameCase{{"zoom.exe.bak"}, std::nullopt},
        NameCase{{"Zoom Workplace.exe"}, std::nullopt}, NameCase{{"xzoom.exe"}, std::nullopt},
        NameCase{{""}, std::nullopt}, NameCase{{"zoom\xFF.exe"}, std::nullopt}, NameCase{{}, std::nullopt},
        // The native Linux clients, by their whole executable name.
        NameCase{{"zoom"}, "Zoom"}, NameCase{{"teams"}, "Microsoft Teams"},
        NameCase{{"teams-for-linux"}, "Microsoft Teams"}, NameCase{{"CiscoCollabHost"}, "Webex"},
        NameCase{{"ciscocollabhost"}, "Webex"}, NameCase{{"zoomit"}, std::nullopt},
        NameCase{{"zoom.sh"}, std::nullopt}, NameCase{{"CiscoCollabHostCef"}, std::nullopt},
        NameCase{{"webexmta"}, std::nullopt}),
    processes_name);

// The watcher waits on its stop signal: a stop request ends it without the
// clock moving at all (a watcher that only looked at the signal between
// short sleeps would wait for the clock).
TEST(MeetingWatch, AStopRequestEndsItAtOnce) {
  platform::fake::FakeShell shell;
  FakeProcessList processes;
  ManualClock clock;
  std::stop_source stop;
  auto watching = std::async(std::launch::async, [&] {
    run_meeting_watch(shell, processes, clock, [] { return false; }, stop.get_token());
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  stop.request_stop();
  const bool ended = watching.wait_for(30s) == std::future_status::ready;
  if (!ended) clock.advance(meeting_check_pause);  // so that the test itself can end
  EXPECT_TRUE(ended);
  EXPECT_EQ(processes.snapshots_taken(), 0);
}

// Runs the watcher on its own thread over a hand-moved clock; each step moves
// the clock by the pause and waits until the watcher has checked and gone
// back to sleep.
class MeetingWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::jthread([this](std::stop_token stop) {
      run_meeting_watch(shell, processes, clock, [this] {
        ++checks_;
        return recording.load();
      }, stop);
    });
    wait_until([&] { return clock.sleepers() == 1; });
  }
  void TearDown() override {
    thread_.request_stop();
    clock.advance(meeting_check_pause);
    thread_.join();
  }

  template <class Pred>
  static void wait_until(Pred pred) {
    for (int i = 0; i < 30000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pred());
  }

  void step() {
    const int before = checks_.load();
    clock.advance(meeting_check_pause);
    wait_until([&] { return checks_.load() == before + 1 && clock.sleepers() == 1; });
  }

  std::vector<std::string> announced() const {
    std::vector<std::string> names;
    for (const auto& e : shell.events()) {
      EXPECT_EQ(e.name, "meeting-detected");
      names.push_back(e.payload_json);
    }
    return names;
  }

  platform::fake::FakeShell shell;
  FakeProcessList processes;
  ManualClock clock;
  std::atomic<bool> recording{false};
  std::atomic<int> checks_{0};

 private:
  std::jthread thread_;
};

TEST_F(MeetingWatcherTest, TheFirstCheckComesAfterTheFirstPause) {
  processes.set({"Zoom.exe"});
  clock.advance(14999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(checks_.load(), 0);
  EXPECT_TRUE(shell.events().empty());
  const int before = checks_.load();
  clock.advance(1ms);
  wait_until([&] { return checks_.load() == before + 1 && clock.sleepers() == 1; });
  EXPECT_EQ(announced(), std::vector<std::string>{"\"Zoom\""});
}

TEST_F(MeetingWatcherTest, AnnouncesOnlyChanges) {
  processes.set({"Zoom.exe"});
  step();  // Zoom announced
  step();  // still Zoom: nothing
  processes.set({});
  processes.set({"Zoom.exe"});
  step();  // gone and back between two checks: nothing
  processes.set({});
  step();  // none: forgotten
  processes.set({"Zoom.exe"});
  step();  // announced again
  processes.set({"ms-teams.exe"});
  step();  // another application
  processes.set({"ms-teams.exe", "Teams.exe"});
  step();  // same display name
  EXPECT_EQ(announced(), (std::vector<std::string>{"\"Zoom\"", "\"Zoom\"", "\"Microsoft Teams\""}));
}

TEST_F(MeetingWatcherTest, ChecksWhileRecordingTakeNoListAndChangeNothing) {
  processes.set({"Zoom.exe"});
  step();
  const int snapshots = processes.snapshots_taken();
  recording = true;
  step();
  processes.set({"CiscoCollabHost.exe"});
  step();
  EXPECT_EQ(processes.snapshots_taken(), snapshots);
  processes.set({"Zoom.exe"});
  recording = false;
  step();  // the same application after the recording: not announced again
  EXPECT_EQ(announced(), std::vector<std::string>{"\"Zoom\""});
}

TEST_F(MeetingWatcherTest, AnApplicationStartedDuringARecordingIsAnnouncedAtTheFirstIdleCheck) {
  recording = true;
  processes.set({"Zoom.exe"});
  step();
  EXPECT_TRUE(shell.events().empty());
  recording = false;
  step();
  EXPECT_EQ(announced(), std::vector<std::string>{"\"Zoom\""});
}

}  // namespace
}  // namespace corvamote::app