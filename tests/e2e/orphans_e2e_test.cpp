// Interrupted recordings as the running program offers them across restarts:
// recordings pushed out of the 50-item history are not among them, what a
// crash left behind is.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "desktop_probe.h"
#include "library/history_item.h"
#include "page_commands.h"
#include "support/temp_dir.h"
#include "support/wav_fixtures.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the real program through a WebDriver session against a throwaway data directory, and
// checks which recordings it offers as orphans after a restart or a kill. Each test seeds a
// history of 50 items with their files, launches the program, records through page commands,
// restarts it and compares the offered ids with the files on disk. The seeding has to come before
// the launch, and one run has to end before the next starts, since the runs share the same data
// folder.
const std::string app = CORVAMOTE_AUTOMATION_APP;
// Collects names without their extension, so "abc.wav" gives "abc", the form in which the program
// reports ids. Two files that differ only in extension would count once.
std::set<std::string> file_ids(const fs::path& folder) {
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator(folder)) ids.insert(entry.path().stem().string());
  return ids;
}

class OrphansEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually(no_instance_running)) << "an earlier instance is still running";
    // Stays empty when the variable was unset, which tells TearDown to unset it again rather than
    // restore a value.
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_data_home = previous;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // Also creates the parent folder, which fill_history needs because an ofstream does not create
    // directories.
    fs::create_directories(recordings());
  }
  void TearDown() override {
    // The session ends before the environment it was started under is put back.
    driver.reset();
    if (previous_data_home) {
      ::setenv("XDG_DATA_HOME", previous_data_home->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  fs::path folder() const { return data.path() / "Corvamote"; }
  fs::path recordings() const { return folder() / "Recordings"; }

  // A history of `count` uploaded recordings, each with its file, the newest
  // recorded an hour ago.
  void fill_history(int count) {
    std::vector<library::HistoryItem> items;
    const int64_t an_hour_ago =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() - 3'600'000;
    for (int n = 0; n < count; ++n) {
      // Adding n to 1000 keeps the number four digits wide, so the first group has eight
      // characters as in a UUID: n = 7 gives "00001007".
      const std::string id = "0000" + std::to_string(1000 + n) + "-2e4f-4a6b-8c0d-1e2f3a4b5c6d";
      const auto file = recordings() / (id + ".wav");
      // Items go back an hour at a time: n = 0 is one hour old and n = 49 is fifty, so the list is
      // written newest first.
      const int64_t recorded_at = an_hour_ago - n * 3'600'000;
      write_wav(file, 32'044, 32'000);
      // Converts milliseconds to seconds and dates the file a minute after its recording began.
      set_mtime(file, recorded_at / 1000 + 60);
      items.push_back({id, "Meeting " + std::to_string(n), file.string(), recorded_at, 1.0, "Personal", "personal",
                       std::nullopt, std::nullopt, {}, "synced", std::nullopt});
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a launch reads it.
    std::ofstream(folder() / "history.json") << library::history_list_to_json(items);
  }

  void launch() {
    // Ending a session or killing the process may return before the process is gone, hence the
    // wait.
    ASSERT_TRUE(eventually(no_instance_running, 10s)) << "the last run did not end";
    auto driven = drive_app(app);
    ASSERT_TRUE(driven) << driven.error();
    driver = std::move(*driven);
  }
  void restart() {
    driver.reset();
    launch();
  }
  // kill -9 of the program, then a start.
  void crash_and_start_again() {
    const pid_t pid = instance_pid();
    // A pid of 0 or below would make kill signal a whole group of processes instead of one.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    restart();
  }

  // Replies are arrays with the status at index 0 and the result at index 1.
  json invoke(const std::string& command, const json& args = json::object()) {
    return invoke_from_page(*driver, command, args);
  }

  void start_recording() {
    ASSERT_EQ(invoke("start_recording", {{"title", "Stand-up"}, {"captureSystem", true}, {"captureMic", false}}),
              json::array({"ok", nullptr}));
  }
  // A stop whose upload, going on after the stop's answer, fails (nobody is
  // signed in): its item is stored all the same, as "failed".
  void stop_recording() {
    ASSERT_EQ(invoke("stop_and_sync_recording", {{"targetKind", "personal"}, {"destinationLabel", "Personal"}})[0],
              "ok");
    // Seeded items are "synced", so a "failed" item at the front cannot be one of them.
    ASSERT_TRUE(eventually([&] {
      const auto history = invoke("list_history")[1];
      return !history.empty() && history[0]["sync_state"] == "failed";
    }, 30s)) << invoke("list_history");
  }
  void record_one() {
    start_recording();
    // Long enough for the file to pass the 1600 bytes of an orphan.
    std::this_thread::sleep_for(300ms);
    stop_recording();
  }

  std::vector<std::string> offered() {
    auto reply = invoke("list_orphaned_recordings");
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(reply[0], "ok") << reply;
    std::vector<std::string> ids;
    for (const auto& orphan : reply[1]) ids.push_back(orphan["id"].get<std::string>());
    return ids;
  }

  TempDir data;
  std::optional<std::string> previous_data_home;
  std::unique_ptr<WebDriver> driver;
};

TEST_F(OrphansEndToEnd, RecordingsPushedOutOfTheHistoryAreNotOfferedAfterARestart) {
  fill_history(50);
  launch();
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE("recording " + std::to_string(n + 51));
    record_one();
  }
  auto history = invoke("list_history")[1];
  ASSERT_EQ(history.size(), 50u);
  EXPECT_EQ(history[0]["title"], "Stand-up");
  EXPECT_EQ(history[0]["sync_state"], "failed");
  // 50 seeded files plus 10 new ones: the ten that lost their history item are still on disk, so
  // the empty offer below is not due to deleted files.
  EXPECT_EQ(file_ids(recordings()).size(), 60u);
  EXPECT_EQ(offered(), std::vector<std::string>{});

  restart();
  EXPECT_EQ(offered(), std::vector<std::string>{}) << "after 60 recordings and a restart";
  EXPECT_EQ(invoke("list_history")[1].size(), 50u);
}

TEST_F(OrphansEndToEnd, ARecordingCutOffByACrashIsOffered) {
  fill_history(50);
  // Taken before the launch, so that the one id missing from this set later identifies the
  // interrupted recording.
  const auto before = file_ids(recordings());
  launch();
  start_recording();
  std::this_thread::sleep_for(1500ms);
  crash_and_start_again();

  auto files = file_ids(recordings());
  // 50 seeded files and one new one; with exactly 51, the loop below can find only a single
  // candidate.
  ASSERT_EQ(files.size(), 51u);
  std::string crashed;
  for (const auto& id : files)
    if (!before.count(id)) crashed = id;
  EXPECT_EQ(offered(), std::vector<std::string>{crashed});
}

TEST_F(OrphansEndToEnd, ARecordingStoppedButNotYetInTheHistoryFileWhenTheProgramDiesIsOffered) {
  fill_history(50);
  const auto before = file_ids(recordings());
  // Reads the file afresh on each call, so the contents before and after the crash can be
  // compared.
  const auto stored = [&] {
    std::ifstream in(folder() / "history.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string history_before = stored();
  launch();
  // The history file cannot be replaced while its temporary name is taken.
  fs::create_directories(folder() / "history.json.tmp" / "in-the-way");
  // This returns once the program lists the item, although the blocked file cannot take it; the
  // kill then loses what was held only in memory.
  record_one();
  crash_and_start_again();
  fs::remove_all(folder() / "history.json.tmp");

  // Confirms that the block worked: had the new item reached the file, the recording would not be
  // an orphan and the test would prove nothing.
  ASSERT_EQ(stored(), history_before);
  const auto offered_now = offered();
  ASSERT_EQ(offered_now.size(), 1u);
  EXPECT_FALSE(before.count(offered_now[0])) << "an item of the history was offered";
}

}  // namespace
}  // namespace corvamote::testing
