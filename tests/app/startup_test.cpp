/*
 * Runs the application's whole start-up through run() against a fake host and checks the exit
 * status, the text on stderr and what the fakes recorded. The order it pins down is: build the
 * context, initialise the facilities, create the windows, run the setup, then hand over to
 * host.script, which stands for the running application. A test sets its failure flags and script
 * first, then calls run_app() once and looks at the results. A fatal failure gives status 101 and
 * one message, and the steps after it are not reached.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/clock.h"
#include "core/task_runner.h"
#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/fake_process_list.h"
#include "platform/fake/fake_shell.h"

namespace corvamote::app {
namespace {

using platform::Facility;
using platform::fake::FakeShellHost;

class StartupTest : public ::testing::Test {
 protected:
  // Builds the platform from the fixture's members and captures stderr around run() alone. The
  // context comes from a callback that run() invokes, so context_fails and without_main must be
  // set before this call.
  int run_app() {
    Platform platform{host, services, [this] {
                        if (context_fails) throw std::runtime_error("bad version");
                        auto context = build_shell_config({});
                        // The first window of the configuration is "main"; erasing it leaves only
                        // "hud".
                        if (without_main) context.windows.erase(context.windows.begin());
                        return context;
                      }};
    ::testing::internal::CaptureStderr();
    int status = run(platform);
    stderr_text = ::testing::internal::GetCapturedStderr();
    return status;
  }
  void TearDown() override {
    // run() has ended the background tasks (the meeting watcher sleeping on
    // the clock, which nobody moves) before returning: main destroys the
    // services they use right after.
    const bool ended = tasks.wait_idle_for(std::chrono::milliseconds(0));
    // A zero wait only asks whether the tasks are idle now. If they are not, the test has failed,
    // but the tasks are still ended below so that they do not outlive the members they use.
    EXPECT_TRUE(ended) << "run() returned while a background task still ran";
    if (!ended) {
      services.shutdown.request_stop();
      tasks.wait_idle();
    }
  }

  FakeShellHost host;
  TaskRunner tasks;
  ManualClock clock;
  platform::fake::FakeCaptureBackend capture{clock};
  platform::fake::FakeProcessList processes;
  // Built from the members above, so it has to stay below them: they are constructed first and
  // destroyed last.
  Services services{tasks, clock, build_settings(), capture, processes};
  bool context_fails = false;
  bool without_main = false;
  std::string stderr_text;
};

TEST_F(StartupTest, RunsTheStepsInOrderAndEndsWithTheRequestedStatus) {
  host.script = [](FakeShellHost& h) { h.shell.exit(0); };
  EXPECT_EQ(run_app(), 0);
  // The comparison covers the order too, as later tests rely on it: a failure at deep_links comes
  // after two facilities have succeeded.
  EXPECT_EQ(host.initialised, (std::vector<Facility>{Facility::url_opener, Facility::notifications,
                                                     Facility::deep_links, Facility::autostart,
                                                     Facility::global_shortcuts}));
  EXPECT_EQ(host.created_windows, (std::vector<std::string>{"main", "hud"}));
  auto main = host.shell.fake_window("main");
  auto hud = host.shell.fake_window("hud");
  // The move is the only operation: the popover is visible from its creation and no "show" is
  // needed.
  EXPECT_EQ(main->operations(), std::vector<std::string>{"move 1546,446"});
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(hud->visible());
  EXPECT_TRUE(hud->operations().empty());
  EXPECT_EQ(host.shell.deep_link_registrations, 1);
  ASSERT_TRUE(host.shell.tray);
  // The tray shows the desktop icon set, every size of it.
  EXPECT_EQ(host.shell.tray->icon_pngs.size(), 7u);
  EXPECT_EQ(host.shell.tray->icon_pngs, build_shell_config({}).icon_pngs);
  EXPECT_EQ(host.shell.shortcut_attempts, (std::vector<std::string>{"Control+Shift+R", "Control+Shift+M"}));
  EXPECT_TRUE(stderr_text.empty());
}

TEST_F(StartupTest, TheMeetingWatcherStartsWithSetupAndFirstChecksAfterItsPause) {
  processes.set({"Zoom.exe"});
  host.script = [&](FakeShellHost& h) {
    // The watcher starts on its own thread, so the script polls for up to about 30 seconds until
    // it sleeps on the clock. Advancing earlier could pass before its pause has begun, and the
    // pause would then never end.
    for (int i = 0; i < 30000 && clock.sleepers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock.sleepers(), 1);
    // Still no look at the process list: the first check comes after the 15 second pause, not
    // before it.
    EXPECT_EQ(processes.snapshots_taken(), 0);
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(h.shell.wait_for_events(1, std::chrono::seconds(30)));
    EXPECT_EQ(h.shell.events()[0].name, "meeting-detected");
    // The payload is a JSON string, quotes included, and holds the application's name instead of
    // the process name "Zoom.exe".
    EXPECT_EQ(h.shell.events()[0].payload_json, "\"Zoom\"");
    h.shell.exit(0);
  };
  EXPECT_EQ(run_app(), 0);
}

TEST_F(StartupTest, AnEndRequestFromTheDesktopEndsTheApplicationWithStatusZero) {
  // The end request takes the same way out as a quit: it sets exit status 0 on the shell.
  host.script = [](FakeShellHost& h) { h.request_end(); };
  EXPECT_EQ(run_app(), 0);
  EXPECT_EQ(host.shell.exit_status, 0);
}

TEST_F(StartupTest, ShellHooksAreLive) {
  host.script = [](FakeShellHost& h) {
    // The window-event hook hides the popover on focus loss while unpinned.
    auto main = h.shell.fake_window("main");
    platform::WindowEvent blur{platform::WindowEventKind::focus_lost};
    h.hooks.on_window_event(*main, blur);
    EXPECT_FALSE(main->visible());
    // The dispatcher is installed.
    auto reply = h.call("set_popover_pinned", R"({"pinned":true})");
    EXPECT_TRUE(reply.ok);
    // The first blur hid the popover, so it must be shown again before the second blur can prove
    // that pinning keeps it open.
    ASSERT_TRUE(main->show());
    h.hooks.on_window_event(*main, blur);
    EXPECT_TRUE(main->visible());
  };
  // This script asks for no exit; the host ends when the script returns, with status 0.
  EXPECT_EQ(run_app(), 0);
}

TEST_F(StartupTest, IgnoredFailuresDoNotStopStartUp) {
  // Neither a refused deep link registration nor shortcuts held by another program stop the start:
  // the tray exists, both shortcuts were tried and nothing is written to stderr.
  host.shell.deep_link_registration_fails = true;
  host.shell.shortcuts_held_elsewhere = {"Control+Shift+R", "Control+Shift+M"};
  EXPECT_EQ(run_app(), 0);
  EXPECT_TRUE(host.shell.tray);
  EXPECT_EQ(host.shell.shortcut_attempts.size(), 2u);
  EXPECT_TRUE(stderr_text.empty());
}

TEST_F(StartupTest, WithoutAMainWindowPlacementIsSkippedAndTheRestRuns) {
  without_main = true;
  EXPECT_EQ(run_app(), 0);
  EXPECT_EQ(host.created_windows, std::vector<std::string>{"hud"});
  EXPECT_TRUE(host.shell.tray);
  // Both shortcuts are still tried, which shows that setup went on to its end past the missing
  // popover.
  EXPECT_EQ(host.shell.shortcut_attempts.size(), 2u);
}

TEST_F(StartupTest, ATrayFailureIsFatal) {
  host.shell.tray_fails = true;
  EXPECT_EQ(run_app(), 101);
  EXPECT_NE(stderr_text.find("error while running Corvamote: "), std::string::npos);
  EXPECT_NE(stderr_text.find("tray icon could not be created"), std::string::npos);
  // The tray is built before the hotkeys, so its failure leaves no shortcut attempted.
  EXPECT_TRUE(host.shell.shortcut_attempts.empty());
}

TEST_F(StartupTest, AFacilityFailureIsFatalBeforeAnyWindowExists) {
  host.failing_facility = Facility::deep_links;
  EXPECT_EQ(run_app(), 101);
  // The whole text is compared: a fixed prefix, the host's own error and one line end.
  EXPECT_EQ(stderr_text, "error while running Corvamote: facility failed to initialise\n");
  EXPECT_TRUE(host.created_windows.empty());
  EXPECT_FALSE(host.setup_ran);
}

TEST_F(StartupTest, AWindowThatCannotBeCreatedIsFatalBeforeSetup) {
  host.window_creation_fails = true;
  EXPECT_EQ(run_app(), 101);
  EXPECT_EQ(stderr_text, "error while running Corvamote: failed to create a web view window\n");
  EXPECT_FALSE(host.setup_ran);
}

TEST_F(StartupTest, AContextThatFailsToBuildIsFatalAndTheShellNeverRuns) {
  context_fails = true;
  EXPECT_EQ(run_app(), 101);
  // The message is fixed; the exception's own text, "bad version", does not appear in it.
  EXPECT_EQ(stderr_text, "the generated application context failed during its creation\n");
  EXPECT_TRUE(host.initialised.empty());
}

}  // namespace
}  // namespace corvamote::app
