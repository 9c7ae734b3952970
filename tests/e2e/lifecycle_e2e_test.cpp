// The application in use under a window manager: hotkeys pressed on the
// focused popover, a start that fails while the popover is hidden, the next
// recording started while the last one still uploads, floods of calls and
// oversized input from the page, the process ended in the middle of a
// recording by the tray's Quit or by a signal, or by a signal at any moment of
// its start, and the pages' web process ended during a recording.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/http_client.h"
#include "desktop_probe.h"
#include "holding_proxy.h"
#include "page_commands.h"
#include "support/account_stand_ins.h"
#include "support/small_filesystem.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string app = CORVAMOTE_AUTOMATION_APP;
// The same program, its services the stand-ins the test names.
const std::string stand_ins_app = CORVAMOTE_STAND_INS_APP;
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

// A file of /proc, empty when its process has gone meanwhile.
std::string read_proc(const fs::path& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

// The processes whose parent is `parent` and whose name starts with `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.compare(open + 1, name.size(), name) == 0) found.push_back(std::stoi(pid));
  }
  return found;
}

// The program as WebKitWebDriver launches it, through a script that sets its
// environment and notes its exit status; openbox manages the windows.
class LifecycleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually(no_instance_running)) << "an earlier instance is still running";
    window_manager_ = start_process({"openbox", "--sm-disable"});
    ASSERT_TRUE(eventually([] { return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }))
        << "openbox did not start";
  }
  void TearDown() override {
    driver.reset();
    stop_process(tone_);
    stop_process(other_window_);
    stop_process(window_manager_);
  }

  fs::path data_dir() const { return dir_.path() / "data" / "Corvamote"; }

  // Launches the program under the driver with these environment variables
  // (its data under the test's own folder) and waits for its page.
  void launch(std::map<std::string, std::string> environment = {}, const std::string& program = app) {
    environment["XDG_DATA_HOME"] = (dir_.path() / "data").string();
    // The script ends with the driver (and the program, an automation run,
    // with the script), also when the test is killed.
    std::string script =
        "#!/bin/sh\n[ -n \"$ENDS_WITH_DRIVER\" ] || { export ENDS_WITH_DRIVER=1; exec setpriv --pdeathsig TERM \"$0\" \"$@\"; }\n"
        "echo $$ > '" + (dir_.path() / "wrapper.pid").string() + "'\n";
    for (const auto& [name, value] : environment) script += "export " + name + "='" + value + "'\n";
    // A file-size limit that a test sets makes the program's writes fail
    // instead of ending it.
    script += "trap '' XFSZ\n";
    script += "'" + program + "' \"$@\"\necho $? > '" + (dir_.path() / "status.part").string() + "'\nmv '" +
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

  // A loud 440 Hz tone on the speaker for a minute: the system meter stands full.
  void play_tone_on_speaker() {
    const auto file = dir_.path() / "tone.wav";
    run_command("sox -n -r 48000 -c 2 -b 16 '" + file.string() + "' synth 60 sine 440 vol 0.5");
    tone_ = start_process({"paplay", "--latency-msec=500", "--device=spk", file.string()});
  }

  std::unique_ptr<WebDriver> driver;
  pid_t other_window_ = 0;
  pid_t tone_ = 0;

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

// The account and upload services on loopback, and a signed-in session in
// the data folder, for the program that talks to them.
class UploadServices {
 public:
  explicit UploadServices(const fs::path& data_dir) {
    accounts_.maker().control("POST", "/__control/uploads",
                              {{"objectStoreUrl", store_.url()}, {"bucket", "recordings"}});
    const auto tokens = accounts_.issue_tokens("e2e-uploader");
    fs::create_directories(data_dir);
    fs::permissions(data_dir, fs::perms::owner_all);
    const json session{{"access_token", tokens.at("AccessToken")},
                       {"refresh_token", tokens.at("RefreshToken")},
                       {"id_token", tokens.at("IdToken")},
                       {"expires_at_ms", 4102444800000},
                       {"email", "e2e@example.com"},
                       {"client_id", kEmailClientId}};
    std::ofstream(data_dir / "session.json") << session.dump();
  }

  std::map<std::string, std::string> environment() const {
    return {{"CORVAMOTE_E2E_API_BASE", accounts_.maker().url()},
            {"CORVAMOTE_E2E_COGNITO_ENDPOINT", accounts_.cognito().url()}};
  }
  StandIn& api() { return accounts_.maker(); }
  // The objects of the personal uploads, by the recording's idempotency key.
  std::map<std::string, std::string> stored_objects() {
    std::map<std::string, std::string> objects;
    const auto uploads = api().control("GET", "/__control/uploads");
    for (const auto& item : uploads.at("inboxItems")) {
      const auto key = item.at("key").get<std::string>();
      auto reply = http::HttpClient::create()->send({"GET", store_.url("/recordings/" + key)});
      objects[item.at("idempotencyKey").get<std::string>()] = reply && reply->status == 200 ? reply->body : "";
    }
    return objects;
  }

 private:
  mutable AccountStandIns accounts_;
  StandIn store_{"object-store/server.mjs", {"--bucket", "recordings"}};
};

// Back-to-back meetings: the next one starts from the hotkey while the last
// one's upload is still under way, records with its timer and stop on the
// page, and both end synced.
TEST_F(LifecycleEndToEnd, TheNextRecordingStartsWhileTheLastOneUploadsAndBothEndSynced) {
  UploadServices services(data_dir());
  launch(services.environment(), stand_ins_app);
  // Signed in from the stored session, as at any start.
  ASSERT_TRUE(eventually(
      [&] { return page_text("return !document.getElementById('view-recorder').classList.contains('hidden')") == true; },
      20s));
  const auto popover = popover_window_id();
  ASSERT_FALSE(popover.empty());
  run_command("xdotool windowactivate --sync " + popover);
  const std::string click_record = "document.getElementById('btn-record').click(); return true";

  ASSERT_TRUE(driver->execute(click_record));
  ASSERT_TRUE(eventually([&] { return recording(); }, 60s)) << recorder_error();
  std::this_thread::sleep_for(1500ms);
  // The first upload waits at its first request until the test lets it go.
  services.api().script(
      {{"match", {{"path", "/account/desktop-inbox/upload-init"}}}, {"hold", true}, {"passThrough", true}});
  ASSERT_TRUE(driver->execute(click_record));
  ASSERT_TRUE(eventually([&] { return services.api().held() == 1; }, 60s)) << "the upload did not begin";
  ASSERT_FALSE(recording());

  press("ctrl+shift+r");
  ASSERT_TRUE(eventually([&] { return recording(); }, 10s)) << recorder_error();
  const std::string live_view =
      "const label = document.getElementById('record-label').textContent;"
      "const shown = !document.getElementById('recording-live-panel').classList.contains('hidden');"
      "return [shown, label, document.getElementById('timer-display').textContent]";
  EXPECT_TRUE(eventually([&] {
    auto view = page_text(live_view);
    return view.is_array() && view[0] == true && view[1] == "Stop & Auto-Sync" && view[2] != "00:00";
  }, 10s)) << page_text(live_view);
  EXPECT_EQ(recorder_error(), "");
  auto history = invoke("list_history")[1];
  ASSERT_EQ(history.size(), 1u) << history;
  EXPECT_EQ(history[0]["sync_state"], "syncing");
  EXPECT_EQ(services.api().held(), 1);
  std::this_thread::sleep_for(1s);

  ASSERT_TRUE(driver->execute(click_record));
  ASSERT_TRUE(eventually([&] { return !recording(); }, 60s));
  services.api().release();

  // Both end synced, and their cards say so without another action.
  const std::string pills =
      "return [...document.querySelectorAll('#history-list .status-pill')].map((pill) => pill.textContent)";
  EXPECT_TRUE(eventually([&] { return page_text(pills) == json::array({"Synced", "Synced"}); }, 60s))
      << page_text(pills);
  history = invoke("list_history")[1];
  ASSERT_EQ(history.size(), 2u) << history;
  const auto objects = services.stored_objects();
  ASSERT_EQ(objects.size(), 2u) << services.api().control("GET", "/__control/uploads");
  for (const auto& item : history) {
    EXPECT_EQ(item["sync_state"], "synced") << item;
    const auto id = item["id"].get<std::string>();
    const auto file = read_text(item["file_path"].get<std::string>());
    EXPECT_TRUE(objects.contains("win-" + id) && objects.at("win-" + id) == file) << id;
  }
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

size_t thread_count(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return count;
}

TEST_F(LifecycleEndToEnd, TwoThousandCallsAtOnceWaitForAFixedNumberOfThreadsAndAreAllAnswered) {
  HoldingProxy proxy;
  launch({{"https_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}});
  const pid_t pid = app_pid();
  ASSERT_GT(pid, 0);
  // The page's own calls at start have been answered by then.
  std::this_thread::sleep_for(1s);
  const size_t threads_before = thread_count(pid);

  // Each update check waits at the proxy until it is released.
  const auto call_two_thousand = [&] {
    proxy.hold();
    ASSERT_TRUE(driver->execute(
        "window.__answered = 0;"
        "for (let i = 0; i < 2000; ++i) {"
        "  window.corvamote.invoke('check_for_updates', {}).catch(() => null).then(() => { window.__answered += 1; });"
        "}"
        "return true"));
    ASSERT_TRUE(eventually([&] { return proxy.held() >= 8; }, 20s)) << "the update checks did not begin";
  };
  ASSERT_NO_FATAL_FAILURE(call_two_thousand());
  size_t most = 0;
  for (int i = 0; i < 30; ++i) {
    most = std::max(most, thread_count(pid));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(most, threads_before + 40) << threads_before << " threads before the calls";
  EXPECT_EQ(invoke("get_recorder_status")[0], "ok");

  proxy.release();
  EXPECT_TRUE(eventually([&] { return page_text("return window.__answered") == 2000; }, 90s))
      << page_text("return window.__answered") << " of 2000 calls answered";

  // With the queue full again, a logout still ends the program at once.
  ASSERT_NO_FATAL_FAILURE(call_two_thousand());
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_status(10s), 0);
}

TEST_F(LifecycleEndToEnd, AFiftyMegabyteTitleIsRefusedAndTheProgramStillAnswersAndEndsOnSigterm) {
  launch();
  auto refused = driver->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const title = 'x'.repeat(50 * 1024 * 1024);"
      "window.corvamote.invoke('start_recording', { title, captureSystem: true, captureMic: false })"
      "  .then((result) => done(['ok', result]), (error) => done(['error', error]));");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, json::array({"error", "The page sent a message larger than 1 MiB."}));
  const json long_title{{"title", std::string(1001, 't')}, {"captureSystem", true}, {"captureMic", false}};
  EXPECT_EQ(invoke("start_recording", long_title),
            json::array({"error", "The title is longer than 1,000 characters."}));
  EXPECT_FALSE(recording());

  const pid_t pid = app_pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(exit_status(10s), 0);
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

// How a test makes the program's writes fail: a small file system that
// fills up (which needs the right to mount), or a file-size limit on the
// program, which works everywhere.
struct DiskFilling {
  const char* name;
  bool small_filesystem;
  // The system's words for it, and the program's.
  const char* system_text;
  const char* failure;
};

void PrintTo(const DiskFilling& filling, std::ostream* os) { *os << filling.name; }

class AFullDiskDuringARecording : public LifecycleEndToEnd, public ::testing::WithParamInterface<DiskFilling> {
 protected:
  uint64_t free_bytes() {
    struct statvfs st{};
    if (statvfs(data_dir().c_str(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  }
  void limit_file_size(rlim_t bytes) {
    const struct rlimit limit{bytes, RLIM_INFINITY};
    ASSERT_EQ(prlimit(app_pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
  }
  std::string history_error() {
    auto shown = page_text(
        "const box = document.getElementById('history-error');"
        "return box.classList.contains('hidden') ? '' : box.textContent");
    return shown.is_string() ? shown.get<std::string>() : "";
  }
};

TEST_P(AFullDiskDuringARecording, StopsItAtOnceSaysSoAndLosesNothingTyped) {
  const DiskFilling& filling = GetParam();
  std::optional<SmallFilesystem> filesystem;
  const fs::path filler = data_dir() / "filler";
  if (filling.small_filesystem) {
    filesystem.emplace(data_dir(), 3 * 1024 * 1024);
    if (!filesystem->failure().empty())
      GTEST_SKIP() << "cannot mount a small file system here (" << filesystem->failure()
                   << "); the file-size limit case makes the writes fail instead";
    // Room for about 8 s of audio.
    std::ofstream(filler, std::ios::binary) << std::string(free_bytes() - 256 * 1024, 'x');
    ASSERT_LT(free_bytes(), 300u * 1024);
  }
  launch();
  show_signed_in_page();
  ASSERT_TRUE(driver->execute("document.getElementById('input-title').value = arguments[0];"
                              "document.getElementById('btn-record').click(); return true",
                              json::array({"Quarterly review"})));
  ASSERT_TRUE(eventually([&] { return recording(); }, 10s)) << recorder_error();
  ASSERT_EQ(invoke("add_live_note", {{"text", "Budget agreed"}, {"isHighlight", false}})[0], "ok");
  ASSERT_EQ(invoke("add_live_note", {{"text", ""}, {"isHighlight", true}})[0], "ok");
  ASSERT_EQ(invoke("hide_popover"), json::array({"ok", nullptr}));
  ASSERT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));

  if (filling.small_filesystem) {
    ASSERT_TRUE(eventually([&] { return free_bytes() == 0; }, 30s)) << "the disk never filled";
  } else {
    std::this_thread::sleep_for(1s);
    // Writes below the limit still go through, as the header's own updates
    // do on a full disk; nothing can grow past a WAV header.
    limit_file_size(44);
  }
  // Within seconds, with nobody asking: stopped, said, the popover in front.
  ASSERT_TRUE(eventually([&] { return !recording(); }, 10s)) << "the recording went on with a full disk";
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsViewable"; }, 10s));
  const std::string stopped = std::string("Recording stopped: ") + filling.failure +
                              ". What was recorded until then is kept in the history with its title and notes.";
  EXPECT_TRUE(eventually([&] { return recorder_error() == stopped; })) << recorder_error();
  EXPECT_EQ(page_text("return document.getElementById('record-label').textContent"), "Start Recording");

  // The item, with what was typed, waits for a retry.
  auto history = invoke("list_history")[1];
  ASSERT_EQ(history.size(), 1u) << history;
  const auto& item = history[0];
  const std::string id = item["id"];
  EXPECT_EQ(item["title"], "Quarterly review");
  ASSERT_EQ(item["live_notes"].size(), 2u);
  EXPECT_EQ(item["live_notes"][0]["text"], "Budget agreed");
  EXPECT_EQ(item["live_notes"][1]["text"], "Key moment");
  EXPECT_EQ(item["sync_state"], "failed");
  EXPECT_EQ(item["sync_error"], std::string("Not uploaded: the recording stopped because ") + filling.failure +
                                    ". Retry to upload it.");
  auto wav = read_wav(item["file_path"].get<std::string>());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->header_data_bytes(), wav->bytes.size() - 44);
  EXPECT_GE(wav->samples_present(), 16000u);

  // The history file could not take it either: the page says so.
  EXPECT_TRUE(eventually([&] {
    const auto shown = history_error();
    return shown.starts_with("The history could not be saved (") && shown.find(filling.system_text) != std::string::npos;
  })) << history_error();
  EXPECT_EQ(read_text(data_dir() / "history.json").find(id), std::string::npos);

  // Space again: the next change saves everything, and the page takes its
  // word back.
  if (filling.small_filesystem)
    fs::remove(filler);
  else
    limit_file_size(RLIM_INFINITY);
  EXPECT_EQ(invoke("retry_sync_item", {{"id", id}})[0], "error");  // not signed in here
  auto saved = json::parse(read_text(data_dir() / "history.json"), nullptr, false);
  ASSERT_TRUE(saved.is_array() && saved.size() == 1) << saved;
  EXPECT_EQ(saved[0]["title"], "Quarterly review");
  EXPECT_EQ(saved[0]["live_notes"], item["live_notes"]);
  EXPECT_TRUE(eventually([&] { return history_error().empty(); })) << history_error();
  EXPECT_FALSE(fs::exists(data_dir() / "live-recordings" / (id + ".json")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AFullDiskDuringARecording,
    ::testing::Values(DiskFilling{"SmallFileSystem", true, "No space left on device",
                                  "the disk is full (No space left on device)"},
                      DiskFilling{"FileSizeLimit", false, "File too large",
                                  "the recording file could not be written (File too large)"}),
    [](const auto& info) { return std::string(info.param.name); });

// kill -9 in the middle of a recording: the next start offers the file, and
// its recovery has the title and the notes typed before the kill.
TEST_F(LifecycleEndToEnd, AfterAKillTheRecoveredRecordingHasItsTitleAndNotes) {
  launch();
  ASSERT_EQ(invoke("start_recording", {{"title", "Quarterly review"}, {"captureSystem", true}, {"captureMic", true}}),
            json::array({"ok", nullptr}));
  ASSERT_EQ(invoke("add_live_note", {{"text", "Budget agreed"}, {"isHighlight", false}})[0], "ok");
  ASSERT_EQ(invoke("add_live_note", {{"text", ""}, {"isHighlight", true}})[0], "ok");
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(kill(app_pid(), SIGKILL), 0);
  ASSERT_EQ(exit_status(10s), 128 + SIGKILL);
  driver.reset();
  ASSERT_TRUE(eventually(no_instance_running, 10s));

  launch();
  auto orphans = invoke("list_orphaned_recordings")[1];
  ASSERT_EQ(orphans.size(), 1u) << orphans;
  const std::string id = orphans[0]["id"];
  invoke("recover_orphaned_recording", {{"id", id},
                                        {"targetKind", "personal"},
                                        {"teamId", nullptr},
                                        {"folderId", nullptr},
                                        {"destinationLabel", "Personal Space (Auto-Sync to iPhone)"}});
  auto history = invoke("list_history")[1];
  ASSERT_EQ(history.size(), 1u) << history;
  EXPECT_EQ(history[0]["id"], id);
  EXPECT_EQ(history[0]["title"], "Quarterly review");
  ASSERT_EQ(history[0]["live_notes"].size(), 2u) << history[0];
  EXPECT_EQ(history[0]["live_notes"][0]["text"], "Budget agreed");
  EXPECT_EQ(history[0]["live_notes"][1]["text"], "Key moment");
  EXPECT_TRUE(history[0]["live_notes"][1]["isHighlight"]);
  EXPECT_FALSE(fs::exists(data_dir() / "live-recordings" / (id + ".json")));
}

INSTANTIATE_TEST_SUITE_P(Table, EndingDuringARecording,
                         ::testing::Values(Ending{"TrayQuit", 0}, Ending{"Sigterm", SIGTERM}, Ending{"Sigint", SIGINT},
                                           Ending{"Sighup", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pages' shared web process ends (a crash, the out-of-memory killer)
// during a recording: both pages come back in one new web process, the
// recording goes on, the popover and the strip show it, and the popover's
// stop ends it and keeps it.
TEST_F(LifecycleEndToEnd, WhenTheWebProcessEndsThePagesComeBackAndTheRecordingStaysInHand) {
  launch();
  show_signed_in_page();
  ASSERT_TRUE(driver->execute("document.getElementById('input-title').value = 'Design review';"
                              "document.getElementById('btn-record').click(); return true"));
  ASSERT_TRUE(eventually([&] { return recording(); }, 10s));
  const auto started_at = std::chrono::steady_clock::now();
  const pid_t pid = app_pid();
  ASSERT_GT(pid, 0);
  const auto before = children_named(pid, "WebKitWebProces");
  ASSERT_EQ(before.size(), 1u);
  std::this_thread::sleep_for(2s);
  const auto killed_at = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(before[0], SIGKILL), 0);

  ASSERT_TRUE(eventually([&] {
    const auto now = children_named(pid, "WebKitWebProces");
    return now.size() == 1 && now[0] != before[0];
  }, 20s)) << "no new web process";
  // The popover shows the recording: its stop button, its notes panel, its title.
  const json recording_shown = {{"label", "Stop & Auto-Sync"}, {"live", true}, {"title", "Design review"}};
  const std::string popover_state =
      "return document.readyState !== 'complete' ? null : {"
      "  label: document.getElementById('record-label').textContent,"
      "  live: !document.getElementById('recording-live-panel').classList.contains('hidden'),"
      "  title: document.getElementById('input-title').value}";
  // The driver ends its session when the page's web process ends; a new one
  // drives the same running program.
  auto launched = std::move(driver);
  auto again = drive_running_app(pid);
  ASSERT_TRUE(again) << again.error();
  driver = std::move(*again);
  ASSERT_TRUE(eventually([&] { return page_text(popover_state) == recording_shown; }, 20s)) << page_text(popover_state);
  EXPECT_TRUE(recording());

  // Both pages keep the recording's time: from its start, not from the
  // reload, and moving on.
  const auto seconds_shown = [&](const std::string& id) {
    auto text = page_text("return document.getElementById('" + id + "').textContent");
    int minutes = -1, seconds = -1;
    if (!text.is_string() || std::sscanf(text.get<std::string>().c_str(), "%d:%d", &minutes, &seconds) != 2) return -1;
    return minutes * 60 + seconds;
  };
  const int before_kill = static_cast<int>(std::chrono::duration<double>(killed_at - started_at).count());
  int popover_timer = -1;
  ASSERT_TRUE(eventually([&] { return (popover_timer = seconds_shown("timer-display")) >= before_kill; }, 10s))
      << popover_timer;
  std::string main_handle, hud_handle;
  auto handles = driver->window_handles();
  ASSERT_TRUE(handles) << handles.error();
  for (const auto& handle : *handles) {
    ASSERT_TRUE(driver->switch_to_window(handle));
    auto url = driver->current_url();
    ASSERT_TRUE(url) << url.error();
    (*url == "corvamote://app/hud.html" ? hud_handle : main_handle) = handle;
  }
  ASSERT_FALSE(hud_handle.empty());
  ASSERT_TRUE(driver->switch_to_window(hud_handle));
  int strip_timer = -1;
  ASSERT_TRUE(eventually([&] { return (strip_timer = seconds_shown("hud-timer")) >= before_kill; }, 10s))
      << strip_timer;
  EXPECT_TRUE(eventually([&] { return seconds_shown("hud-timer") > strip_timer; }, 5s)) << "the strip's timer stands still";

  // The popover's stop ends the recording and keeps it whole, from its start.
  ASSERT_TRUE(driver->switch_to_window(main_handle));
  const double recorded_before_stop =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  ASSERT_TRUE(driver->execute("document.getElementById('btn-record').click(); return true"));
  ASSERT_TRUE(eventually([&] { return !recording(); }, 15s));
  json history;
  ASSERT_TRUE(eventually([&] {
    history = invoke("list_history")[1];
    return history.is_array() && history.size() == 1;
  }, 15s)) << history;
  EXPECT_EQ(history[0]["title"], "Design review");
  EXPECT_GE(history[0]["duration_seconds"].get<double>(), recorded_before_stop);
  auto wav = read_wav(history[0]["file_path"].get<std::string>());
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->has_pcm_header());
  EXPECT_EQ(wav->header_data_bytes(), wav->bytes.size() - 44);
  EXPECT_GE(static_cast<double>(wav->samples_present()), recorded_before_stop * 16000 * 0.9);
}

// The programs it starts, the sound settings and the browser, begin with no
// signal blocked: the program's hold on its end signals stays its own.
TEST_F(LifecycleEndToEnd, ProgramsItStartsBeginWithNoSignalBlocked) {
  TempDir tools;
  const auto blocked_file = [&](const std::string& name) { return tools.path() / (name + ".blocked"); };
  for (const std::string name : {"pavucontrol", "browser"}) {
    const auto script = tools.path() / "bin" / name;
    fs::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\ngrep SigBlk /proc/$$/status > '" << blocked_file(name).string() << ".part'\nmv '"
                          << blocked_file(name).string() << ".part' '" << blocked_file(name).string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::create_directories(tools.path() / "share" / "applications");
  std::ofstream(tools.path() / "share" / "applications" / "e2e-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << (tools.path() / "bin" / "browser").string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  fs::create_directories(tools.path() / "config");
  std::ofstream(tools.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop;\n";
  const char* path = std::getenv("PATH");
  launch({{"PATH", (tools.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"XDG_CURRENT_DESKTOP", "XFCE"},
          {"XDG_CONFIG_HOME", (tools.path() / "config").string()},
          {"XDG_DATA_DIRS", (tools.path() / "share").string() + ":/usr/local/share:/usr/share"}});

  EXPECT_EQ(invoke("open_microphone_settings"), json::array({"ok", nullptr}));
  EXPECT_EQ(invoke("open_external_url", {{"url", "https://corvamote.test/download"}}), json::array({"ok", nullptr}));
  for (const std::string name : {"pavucontrol", "browser"}) {
    EXPECT_TRUE(eventually([&] { return fs::exists(blocked_file(name)); }, 10s)) << name << " did not start";
    EXPECT_EQ(read_text(blocked_file(name)), "SigBlk:\t0000000000000000\n") << name;
  }
}

struct EndSignal {
  const char* name;
  int signal;
};

void PrintTo(const EndSignal& end, std::ostream* os) { *os << end.name; }

class EndingAtAnyMoment : public ::testing::TestWithParam<EndSignal> {};

// Whether the process runs more than one thread: its libraries' start-up
// code runs (WebKit's starts a thread), so it is past the dynamic loader,
// which maps and links some 200 libraries first and under load takes longer
// than the program's first second.
bool runs_threads(pid_t pid) {
  size_t threads = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error))
    ++threads;
  return threads > 1;
}

// A logout, Ctrl+C or a closed terminal at any moment of the program's first
// second (and a little later), counted from when its own code runs, ends it
// with status 0, and none of its processes outlives it.
TEST_P(EndingAtAnyMoment, EndsWithStatusZeroAndLeavesNoProcess) {
  // Processes the program leaves behind become this process's children.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir data;
  const int signal = GetParam().signal;
  for (int moment_ms = signal * 7 % 40; moment_ms <= 1500; moment_ms += 125) {
    SCOPED_TRACE("signal at " + std::to_string(moment_ms) + " ms");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      setenv("XDG_DATA_HOME", data.path().c_str(), 1);
      execl(app.c_str(), app.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Watched closely, so that the moments count from there.
    const auto give_up_at = std::chrono::steady_clock::now() + 30s;
    while (!runs_threads(pid) && std::chrono::steady_clock::now() < give_up_at) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms));
    ASSERT_EQ(kill(pid, signal), 0);

    int status = -1;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                : "status " + std::to_string(WEXITSTATUS(status)));

    // Its web processes end with it.
    std::string left;
    const bool none_left = eventually([&] {
      int child_status = 0;
      while (waitpid(-1, &child_status, WNOHANG) > 0) {
      }
      left.clear();
      for (pid_t child : children_named(getpid(), "")) left += " " + std::to_string(child) + " " + read_proc("/proc/" + std::to_string(child) + "/comm");
      return left.empty();
    }, 10s);
    EXPECT_TRUE(none_left) << "left behind:" << left;
    for (pid_t child : children_named(getpid(), "")) kill(child, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EndingAtAnyMoment,
                         ::testing::Values(EndSignal{"Sigterm", SIGTERM}, EndSignal{"Sigint", SIGINT},
                                           EndSignal{"Sighup", SIGHUP}),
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

// While it records, the popover shows the running time and the levels it is
// told, and a popover that hid and comes back shows those of that moment.
TEST_F(LifecycleEndToEnd, WhileRecordingThePopoverShowsTheRunningTimeAndTheLevels) {
  play_tone_on_speaker();
  launch();
  show_signed_in_page();
  // [seconds on the timer, system meter, microphone meter] as shown, in percent of their tracks.
  const auto shown = [&] {
    return page_text(R"(
      const percent = (id) => {
        const fill = document.getElementById(id);
        return Math.round((fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width) * 100);
      };
      const [minutes, seconds] = document.getElementById('timer-display').textContent.split(':').map(Number);
      return [minutes * 60 + seconds, percent('meter-sys'), percent('meter-mic')])");
  };

  press("ctrl+shift+r");
  ASSERT_TRUE(eventually([&] { return recording(); }, 60s)) << recorder_error();
  EXPECT_TRUE(eventually([&] { return shown() == json::array({3, 100, 0}); }, 60s)) << shown();
  EXPECT_TRUE(eventually([&] { return shown() == json::array({4, 100, 0}); }, 60s)) << shown();

  ASSERT_EQ(invoke("hide_popover"), json::array({"ok", nullptr}));
  ASSERT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));
  std::this_thread::sleep_for(3s);
  // The tray icon's click.
  run_command("gdbus call --session -d org.kde.StatusNotifierItem-" + std::to_string(app_pid()) +
              "-1 -o /StatusNotifierItem -m org.kde.StatusNotifierItem.Activate 0 0");
  ASSERT_TRUE(eventually([] { return popover_map_state() == "IsViewable"; }, 60s));
  EXPECT_TRUE(eventually([&] {
    auto now = shown();
    return now[0].get<int>() >= 7 && now[1] == 100;
  }, 60s)) << shown();
}

INSTANTIATE_TEST_SUITE_P(OrderlyEndEndToEnd, QuittingAtAnyMoment, ::testing::Range(0, 12), [](const auto& info) {
  return "After" + std::to_string(pause_before_quitting(info.param).count()) + "ms";
});

}  // namespace
}  // namespace corvamote::testing
