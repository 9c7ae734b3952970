// A recording through the running program while its sound goes away and comes
// back: the sound server killed and started again, and the microphone's
// device removed and added again. The program records from a sound server of
// the test's own, started as the sandbox starts its own, with a tone playing
// into each virtual device; the recording's file shows what was heard when.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_probe.h"
#include "page_commands.h"
#include "pulse_test_support.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

const std::string app = CORVAMOTE_AUTOMATION_APP;
const std::string desktop_script = CORVAMOTE_SOURCE_DIR "/scripts/virtual-desktop.sh";

constexpr double system_tone = 440;
constexpr double mic_tone = 1000;
// A 100 ms block with a tone at no more than this holds none of it.
constexpr double no_tone = 0.01;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A command's output and exit status (the tone helpers have a run_command of
// their own, without the status).
std::string shell(const std::string& command, int* status = nullptr) {
  int ignored = 0;
  return run_command(command, status ? status : &ignored);
}

// An environment variable set for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// The sandbox's sound server set-up (a speaker `spk`, a second sink `micsink`
// and the microphone `vmic` made from it), started in a runtime folder of the
// test's own and stopped by its process id.
class SoundServer {
 public:
  explicit SoundServer(const fs::path& folder) : folder_(folder) { start(); }
  ~SoundServer() { kill_now(); }

  std::string address() const { return "unix:" + (folder_ / "run" / "pulse" / "native").string(); }

  void start() {
    // Off the session bus, where the sandbox's server holds the sound
    // server's name: a second holder would not start.
    int status = -1;
    const std::string output = shell(
        "DESKTOP_LOGS=" + quoted(folder_.string()) + " DBUS_SESSION_BUS_ADDRESS=unix:path=" +
            quoted((folder_ / "no-bus").string()) + " bash -c '. \"$0\" && start_sound_server \"$1\"' " +
            quoted(desktop_script) + " " + quoted((folder_ / "run").string()),
        &status);
    if (status == 0) return;
    kill_now();  // a daemon that started but was not set up
    throw std::runtime_error("the sound server did not start: " + output);
  }

  void kill_now() {
    const auto pid_path = folder_ / "run" / "pulse" / "pid";
    pid_t pid = 0;
    if (std::ifstream(pid_path) >> pid && pid > 0) ::kill(pid, SIGKILL);
    // Gone once it no longer answers. A killed server leaves its process id
    // file behind, which would tell the next start that it is up already.
    eventually([&] { return !answers(); }, 5s);
    std::error_code ignored;
    fs::remove(pid_path, ignored);
  }

  bool answers() const {
    int status = -1;
    shell("pactl -s " + quoted(address()) + " info", &status);
    return status == 0;
  }

 private:
  fs::path folder_;
};

// Tones into both virtual devices, as a meeting would play and speak.
struct Tones {
  TonePlayer speaker{"spk", system_tone};
  TonePlayer microphone{"micsink", mic_tone, 0.5, 1};
};

class SoundLossEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    server.emplace(dir.path());
    pulse_server.emplace("PULSE_SERVER", server->address());
    tones.emplace();
    auto driven = drive_app(app);
    ASSERT_TRUE(driven) << driven.error();
    driver = std::move(*driven);
  }
  void TearDown() override {
    driver.reset();
    tones.reset();
    server.reset();
  }

  json invoke(const std::string& command, const json& args = json::object()) {
    return invoke_from_page(*driver, command, args);
  }
  json status() { return invoke("get_recorder_status")[1]; }
  std::pair<bool, bool> lost() {
    auto now = status();
    return {now.value("system_lost", false), now.value("mic_lost", false)};
  }

  void start_recording() {
    ASSERT_EQ(invoke("start_recording", {{"title", "Lossy line"}, {"captureSystem", true}, {"captureMic", true}}),
              json::array({"ok", nullptr}));
  }

  fs::path recording_file() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(data.path() / "Corvamote" / "Recordings")) files.push_back(entry.path());
    return files.size() == 1 ? files.front() : fs::path();
  }
  // The recording's samples as floats.
  std::vector<float> recorded() const {
    auto wav = read_wav(recording_file());
    return wav ? as_floats(wav->samples()) : std::vector<float>{};
  }
  // The 100 ms block of the file that is being written now: the file follows
  // the clock, a pass every 20 ms, and what is heard now lands after it.
  size_t block_now() const {
    std::error_code ec;
    const auto size = fs::file_size(recording_file(), ec);
    return ec || size < 44 ? 0 : static_cast<size_t>((size - 44) / 2 / 1600);
  }
  static double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

  TempDir dir;
  TempDir data;
  ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  std::optional<SoundServer> server;
  std::optional<ScopedEnv> pulse_server;
  std::optional<Tones> tones;
  std::unique_ptr<WebDriver> driver;
};

// The first block from `from` on in which the tone is back at half its level
// or more; the blocks' count when it never is.
size_t first_block_with(const std::vector<double>& levels, size_t from, double level) {
  for (size_t i = from; i < levels.size(); ++i)
    if (levels[i] >= level / 2) return i;
  return levels.size();
}

double most_in(const std::vector<double>& levels, size_t from, size_t to) {
  double most = 0;
  for (size_t i = from; i < std::min(to, levels.size()); ++i) most = std::max(most, levels[i]);
  return most;
}

TEST_F(SoundLossEndToEnd, ASoundServerThatDiesAndComesBackIsShownLostThenRecordedAgain) {
  start_recording();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(lost(), std::pair(false, false));

  const auto killed = Steady::now();
  server->kill_now();
  // What was on its way when the server went lands in the next few blocks
  // (more on a busy machine, where the file's passes run late).
  const size_t silent_from = block_now() + 8;
  EXPECT_TRUE(eventually([&] { return lost() == std::pair(true, true); }, 5s)) << status();
  std::this_thread::sleep_until(killed + 1300ms);
  EXPECT_EQ(lost(), std::pair(true, true));
  EXPECT_EQ(status().value("is_recording", false), true);

  tones.reset();  // their players ended with the server
  server->start();
  const auto back = Steady::now();
  const size_t back_block = block_now();
  ASSERT_TRUE(eventually([&] { return lost() == std::pair(false, false); }, 10s)) << status();
  const auto reopened = Steady::now();
  tones.emplace();
  const auto playing = Steady::now();
  const size_t playing_block = block_now();
  std::this_thread::sleep_for(4s);

  const auto samples = recorded();
  const auto system = tone_levels_by_block(samples, system_tone);
  const auto mic = tone_levels_by_block(samples, mic_tone);
  const double both = mixed_tone_level(system_tone, {system_tone, mic_tone});
  ASSERT_GE(system.size(), back_block + 30) << "the file kept its timeline";
  // Both tones before the loss, neither while the server was away.
  EXPECT_NEAR(tone_level({samples.begin() + 16000, samples.begin() + 48000}, system_tone), both, 0.05);
  EXPECT_NEAR(tone_level({samples.begin() + 16000, samples.begin() + 48000}, mic_tone), both, 0.05);
  EXPECT_LT(most_in(system, silent_from, back_block), no_tone);
  EXPECT_LT(most_in(mic, silent_from, back_block), no_tone);
  // Both again once it is back, as loud as before, in the last two seconds.
  const auto last_two_seconds = std::vector<float>(samples.end() - 32000, samples.end());
  EXPECT_NEAR(tone_level(last_two_seconds, system_tone), both, 0.05);
  EXPECT_NEAR(tone_level(last_two_seconds, mic_tone), both, 0.05);

  // How long after the server answered again the recording had its sources
  // again, and how long after the test's tones played again (their players
  // ended with the server) they were in the file.
  const auto after = [](size_t block, size_t from) { return static_cast<double>(block - from) / 10; };
  const size_t system_block = first_block_with(system, playing_block, both);
  const size_t mic_block = first_block_with(mic, playing_block, both);
  std::cout << "server away " << seconds(back - killed) << " s; after it answered: sources open again "
            << seconds(reopened - back) << " s (polled), tones playing " << seconds(playing - back)
            << " s, in the file: system audio " << after(system_block, back_block) << " s, microphone "
            << after(mic_block, back_block) << " s; after the tones played: system audio "
            << after(system_block, playing_block) << " s, microphone " << after(mic_block, playing_block) << " s\n";
}

TEST_F(SoundLossEndToEnd, AMicrophoneRemovedAndAddedAgainIsShownLostThenRecordedAgain) {
  // The microphone's module and its arguments, as the server lists them.
  std::string index, arguments;
  std::istringstream modules(shell("pactl list short modules"));
  for (std::string line; std::getline(modules, line);) {
    if (line.find("module-remap-source") == std::string::npos || line.find("source_name=vmic") == std::string::npos)
      continue;
    std::istringstream fields(line);
    std::getline(fields, index, '\t');
    std::string name;
    std::getline(fields, name, '\t');
    std::getline(fields, arguments, '\t');
  }
  ASSERT_FALSE(index.empty()) << shell("pactl list short modules");

  start_recording();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(lost(), std::pair(false, false));

  const auto removed = Steady::now();
  shell("pactl unload-module " + index);
  const size_t silent_from = block_now() + 8;
  EXPECT_TRUE(eventually([&] { return lost() == std::pair(false, true); }, 5s)) << status();
  std::this_thread::sleep_until(removed + 1500ms);
  EXPECT_EQ(lost(), std::pair(false, true));

  int loaded = -1;
  shell("pactl load-module module-remap-source " + arguments, &loaded);
  ASSERT_EQ(loaded, 0);
  const size_t back_block = block_now();
  ASSERT_TRUE(eventually([&] { return lost() == std::pair(false, false); }, 10s)) << status();
  std::this_thread::sleep_for(4s);

  const auto samples = recorded();
  const auto system = tone_levels_by_block(samples, system_tone);
  const auto mic = tone_levels_by_block(samples, mic_tone);
  ASSERT_GE(mic.size(), back_block + 30) << "the file kept its timeline";
  // The speaker throughout; the microphone not while it was away, then back.
  const double alone = mixed_tone_level(system_tone, {system_tone});
  EXPECT_NEAR(tone_level({samples.begin() + static_cast<std::ptrdiff_t>(silent_from) * 1600,
                          samples.begin() + static_cast<std::ptrdiff_t>(back_block) * 1600},
                         system_tone),
              alone, 0.05);
  EXPECT_LT(most_in(mic, silent_from, back_block), no_tone);
  const double both = mixed_tone_level(mic_tone, {system_tone, mic_tone});
  const auto last_two_seconds = std::vector<float>(samples.end() - 32000, samples.end());
  EXPECT_NEAR(tone_level(last_two_seconds, mic_tone), both, 0.05);
  EXPECT_NEAR(tone_level(last_two_seconds, system_tone), both, 0.05);
  std::cout << "microphone back in the file "
            << static_cast<double>(first_block_with(mic, back_block, both) - back_block) / 10 << " s after its device\n";
}

}  // namespace
}  // namespace corvamote::testing
