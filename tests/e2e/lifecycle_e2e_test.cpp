// The application in use under a window manager: hotkeys pressed on the
// focused popover, a start that fails while the popover is hidden, toggles
// while a stop is still uploading, and the process ended in the middle of a
// recording by the tray's Quit or by a signal.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "desktop_probe.h"
#include "page_commands.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string app = CORVAMOTE_AUTOMATION_APP;
const std::string instance_name = "com.quennelvoxarchivist.windows";
const std::string quit_error = "Not uploaded: Corvamote was closed during the recording. Retry to upload it.";

pid_t start_process(const std::vector<std::string>& argv) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop_process(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A web proxy on loopback that turns every tunnel away at once or, while
// told to hold, keeps them open without an answer: an upload through it stays
// in flight until the test releases it.
class HoldingProxy {
 public:
  HoldingProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingProxy() {
    stopping_ = true;
    thread_.join();
    release();
    close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void hold() { holding_ = true; }
  int held() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(held_.size());
  }
  // Closes the held tunnels: their requests fail.
  void release() {
    holding_ = false;
    std::lock_guard lock(mutex_);
    for (int fd : held_) close(fd);
    held_.clear();
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      if (holding_) {
        std::lock_guard lock(mutex_);
        held_.push_back(client);
        continue;
      }
      const char refusal[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(client, refusal, sizeof refusal - 1);
      close(client);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

// The program as WebKitWebDriver launches it, through a script that sets its
// environment and notes its exit status; openbox manages the windows.
class LifecycleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually([] {
      return run_command("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                         "org.freedesktop.DBus.NameHasOwner " + instance_name).find("false") != std::string::npos;
    })) << "an earlier instance is still running";
    window_manager_ = start_process({"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([] { return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        << "openbox did not start";
  }
  void TearDown() override {
    driver.reset();
    stop_process(other_window_);
    stop_process(window_manager_);
  }

  fs::path data_dir() const { return dir_.path() / "data" / "Corvamote"; }

  // Launches the program under the driver with these environment variables
  // (its data under the test's own folder) and waits for its page.
  void launch(std::map<std::string, std::string> environment = {}) {
    environment["XDG_DATA_HOME"] = (dir_.path() / "data").string();
    // The script ends with the driver (and the program, an automation run,
    // with the script), also when the test is killed.
    std::string script =
        "#!/bin/sh\n[ -n \"$ENDS_WITH_DRIVER\" ] || { export ENDS_WITH_DRIVER=1; exec setpriv --pdeathsig TERM \"$0\" \"$@\"; }\n"
        "echo $$ > '" + (dir_.path() / "wrapper.pid").string() + "'\n";
    for (const auto& [name, value] : environment) script += "export " + name + "='" + value + "'\n";
    script += "'" + app + "' \"$@\"\necho $? > '" + (dir_.path() / "status.part").string() + "'\nmv '" +
              (dir_.path() / "status.part").string() + "' '" + (dir_.path() / "status").string() + "'\n";
    const auto wrapper = dir_.path() / "launch.sh";
    std::ofstream(wrapper) << script;
    fs::permissions(wrapper, fs::perms::owner_all);
    auto driven = drive_app(wrapper.string());
    ASSERT_TRUE(driven) << driven.error();
    driver = std::move(*driven);
  }

  // The program's process: the wrapper's one child.
  pid_t app_pid() {
    auto wrapper = read_text(dir_.path() / "wrapper.pid");
    auto children = read_text("/proc/" + std::to_string(std::atoi(wrapper.c_str())) + "/task/" +
                              std::to_string(std::atoi(wrapper.c_str())) + "/children");
    return std::atoi(children.c_str());
  }

  // The exit status once the program has ended within the time, else -1.
  int exit_status(std::chrono::milliseconds timeout) {
    const auto path = dir_.path() / "status";
    if (!eventually([&] { return fs::exists(path); }, timeout)) return -1;
    return std::atoi(read_text(path).c_str());
  }

  json invoke(const std::string& command, const json& args = json::object()) {
    return invoke_from_page(*driver, command, args);
  }

  json recorder_status() { return invoke("get_recorder_status")[1]; }
  bool recording() { return recorder_status().value("is_recording", false); }

  // The page as after a sign-in: the recorder shows and the popover is no
  // longer pinned. The account services are not reachable here, so the
  // account arrives as the native side would announce it.
  void show_signed_in_page() {
    // The page's own account check (signed out here) answers once, at a
    // moment a busy machine can put late: an announcement it overwrote is
    // made again, until the recorder still shows after another command's
    // round trip.
    const auto recorder_shown = [&] {
      return page_text("return !document.getElementById('view-recorder').classList.contains('hidden')") == true;
    };
    ASSERT_TRUE(eventually([&] {
      if (!driver->execute("window.corvamote.emit('auth-updated', arguments[0]); return true",
                           json::array({{{"signed_in", true}, {"email", "e2e@example.com"}, {"teams", json::array()}}})))
        return false;
      if (!eventually(recorder_shown)) return false;
      (void)invoke("get_account_snapshot");
      return recorder_shown();
    }, 60s)) << "the page does not show the recorder";
  }

  json page_text(const std::string& script) {
    auto value = driver->execute(script);
    return value ? *value : json();
  }
  std::string recorder_error() {
    auto shown = page_text(
        "const box = document.getElementById('recorder-error');"
        "return box.classList.contains('hidden') ? '' : box.textContent");
    return shown.is_string() ? shown.get<std::string>() : "";
  }

  void press(const std::string& keys) { run_command("xdotool key " + keys); }

  std::unique_ptr<WebDriver> driver;
  pid_t other_window_ = 0;

 private:
  TempDir dir_;
  pid_t window_manager_ = 0;
};

TEST_F(LifecycleEndToEnd, HotkeysKeepTheFocusedPopoverAndMovingToAnotherWindowHidesIt) {
  launch();
  show_signed_in_page();
  const auto popover = popover_window_id();
  ASSERT_FALSE(popover.empty());
  run_command("xdotool windowactivate --sync " + popover);

  // Idle: the highlight key does nothing, and the popover stays.
  press("ctrl+shift+m");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(popover_map_state(), "IsViewable");

  // The toggle key starts a recording from the page; the highlight key adds
  // a highlight to it; the popover stays through both.
  press("ctrl+shift+r");
  ASSERT_TRUE(eventually([&] { return recording(); }, 60s));
  press("ctrl+shift+m");
  ASSERT_TRUE(eventually([&] { return recorder_status()["live_notes"].size() == 1; }));
  EXPECT_EQ(recorder_status()["live_notes"][0]["isHighlight"], true);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(popover_map_state(), "IsViewable");

  // Moving to another window is leaving: the popover hides.
  other_window_ = start_process({"xterm", "-title", "corvamote-e2e-other"});
  std::string other;
  ASSERT_TRUE(eventually([&] {
    other = run_command("xdotool search --name '^corvamote-e2e-other$'");
    return !other.empty();
  }, 60s));
  run_command("xdotool windowactivate --sync " + other.substr(0, other.find('\n')));
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));
}

TEST_F(LifecycleEndToEnd, AHotkeyStartThatFailsWhileThePopoverIsHiddenShowsItWithTheError) {
  launch({{"PULSE_SERVER", "unix:" + (fs::temp_directory_path() / "corvamote-e2e-no-sound-server").string()}});
  show_signed_in_page();
  ASSERT_EQ(invoke("hide_popover"), json::array({"ok", nullptr}));
  ASSERT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));

  press("ctrl+shift+r");
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsViewable"; }, 60s));
  EXPECT_TRUE(eventually([&] { return !recorder_error().empty(); })) << "no error on the page";
  EXPECT_FALSE(recording());
}

TEST_F(LifecycleEndToEnd, TogglesWhileAStopIsUploadingAreIgnored) {
  HoldingProxy proxy;
  // A signed-in session whose uploads go through the proxy.
  fs::create_directories(data_dir());
  fs::permissions(data_dir(), fs::perms::owner_all);
  std::ofstream(data_dir() / "session.json")
      << R"({"access_token":"e2e-token","refresh_token":null,"id_token":null,"expires_at_ms":4102444800000,)"
         R"("email":"e2e@example.com","client_id":"e2eclient"})";
  launch({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}});
  show_signed_in_page();

  press("ctrl+shift+r");
  ASSERT_TRUE(eventually([&] { return recording(); }, 60s));
  std::this_thread::sleep_for(1s);
  proxy.hold();
  press("ctrl+shift+r");
  ASSERT_TRUE(eventually([&] { return proxy.held() >= 1; }, 60s)) << "the upload did not begin";
  ASSERT_FALSE(recording());

  // A second toggle while the upload is in flight changes nothing.
  press("ctrl+shift+r");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(recorder_error(), "");
  EXPECT_FALSE(recording());

  // The upload ends in a failure of its own, which is what the page shows.
  proxy.release();
  ASSERT_TRUE(eventually([&] { return !recorder_error().empty(); }, 60s));
  EXPECT_EQ(recorder_error().find("Not currently recording"), std::string::npos) << recorder_error();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(recording());
  auto history = invoke("list_history");
  ASSERT_EQ(history[1].size(), 1u) << history;
  EXPECT_EQ(history[1][0]["sync_state"], "failed");
}

TEST_F(LifecycleEndToEnd, AQuickDoublePressStartsOneRecordingAndKeepsIt) {
  launch();
  show_signed_in_page();

  // A hurried double press is one press: the recording it starts stays. One
  // xdotool sends both, as two tools started one after the other on a busy
  // machine can come more than the half second apart.
  run_command("xdotool key ctrl+shift+r sleep 0.15 key ctrl+shift+r");
  ASSERT_TRUE(eventually([&] { return recording(); }, 60s)) << recorder_error() << invoke("list_history");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(recording());
  EXPECT_EQ(recorder_error(), "");
  EXPECT_EQ(invoke("list_history")[1].size(), 0u);
}

struct Ending {
  const char* name;
  int signal;  // 0: the tray's Quit
};

void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }

class EndingDuringARecording : public LifecycleEndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingDuringARecording, StopsItKeepsItsItemAndExitsWithStatusZero) {
  launch();
  ASSERT_EQ(invoke("start_recording", {{"title", "Quarterly review"}, {"captureSystem", true}, {"captureMic", true}}),
            json::array({"ok", nullptr}));
  ASSERT_EQ(invoke("add_live_note", {{"text", "Budget agreed"}, {"isHighlight", false}})[0], "ok");
  ASSERT_EQ(invoke("add_live_note", {{"text", ""}, {"isHighlight", true}})[0], "ok");
  std::this_thread::sleep_for(1500ms);

  const pid_t pid = app_pid();
  ASSERT_GT(pid, 0);
  const auto ended_at = std::chrono::steady_clock::now();
  if (GetParam().signal == 0) {
    run_command("gdbus call --session -d org.kde.StatusNotifierItem-" + std::to_string(pid) +
                "-1 -o /MenuBar -m com.canonical.dbusmenu.Event -- 4 clicked '<0>' 0");
  } else {
    kill(pid, GetParam().signal);
  }
  const int status = exit_status(60s);
  const auto took = std::chrono::steady_clock::now() - ended_at;
  EXPECT_EQ(status, 0);
  // Well under a second alone: the bound is a net against a wait for
  // something that never comes, with room for a busy machine.
  EXPECT_LT(took, 20s);

  auto history = json::parse(read_text(data_dir() / "history.json"), nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history;
  const auto& item = history[0];
  EXPECT_EQ(item["title"], "Quarterly review");
  EXPECT_EQ(item["live_notes"].size(), 2u);
  EXPECT_EQ(item["live_notes"][0]["text"], "Budget agreed");
  EXPECT_EQ(item["live_notes"][1]["text"], "Key moment");
  EXPECT_GE(item["duration_seconds"].get<double>(), 1.5);
  EXPECT_EQ(item["sync_state"], "failed");
  EXPECT_EQ(item["sync_error"], quit_error);

  auto wav = read_wav(item["file_path"].get<std::string>());
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->has_pcm_header());
  EXPECT_EQ(wav->riff_size(), wav->bytes.size() - 8);
  EXPECT_EQ(wav->header_data_bytes(), wav->bytes.size() - 44);
  EXPECT_GE(wav->samples_present(), 16000u);
}

INSTANTIATE_TEST_SUITE_P(Table, EndingDuringARecording,
                         ::testing::Values(Ending{"TrayQuit", 0}, Ending{"Sigterm", SIGTERM}, Ending{"Sigint", SIGINT},
                                           Ending{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// Quitting at any moment of the meeting watcher's wait, again and again:
// every run ends with status 0 (a task that outlived the services it uses
// ended the process with "pure virtual method called", status 134). Each
// moment is a test of its own, so that a busy machine's slow starts do not
// add up to one test's time-out.
std::chrono::milliseconds pause_before_quitting(int run) { return std::chrono::milliseconds(run * 83 % 500); }

class QuittingAtAnyMoment : public ::testing::TestWithParam<int> {};

TEST_P(QuittingAtAnyMoment, EndsWithStatusZero) {
  pid_t pid = start_process({app});
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  ASSERT_TRUE(eventually([&] {
    return run_command("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                       "org.freedesktop.DBus.ListNames").find(item) != std::string::npos;
  }, 60s));
  std::this_thread::sleep_for(pause_before_quitting(GetParam()));
  run_command("gdbus call --session -d " + item + " -o /MenuBar -m com.canonical.dbusmenu.Event -- 4 clicked '<0>' 0");
  int status = -1;
  ASSERT_TRUE(eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                              : "status " + std::to_string(WEXITSTATUS(status)));
}

INSTANTIATE_TEST_SUITE_P(OrderlyEndEndToEnd, QuittingAtAnyMoment, ::testing::Range(0, 12), [](const auto& info) {
  return "After" + std::to_string(pause_before_quitting(info.param).count()) + "ms";
});

}  // namespace
}  // namespace corvamote::testing
