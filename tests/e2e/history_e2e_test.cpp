// The history list of the running application, seen from the sound server:
// the audio players of its cards, the playback streams they hold and what
// they play on the speaker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "desktop_probe.h"
#include "library/history_item.h"
#include "support/temp_dir.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string app = CORVAMOTE_AUTOMATION_APP;
constexpr int kCards = 3;

// Two seconds of a quiet tone as a mono 16 kHz 16-bit WAV file.
void write_tone(const std::filesystem::path& path) {
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  const uint32_t samples = 32000, data = samples * 2;
  std::string bytes = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                      le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4);
  for (uint32_t i = 0; i < samples; ++i)
    bytes += le(static_cast<uint16_t>(static_cast<int16_t>(2000 * std::sin(i * 0.17))), 2);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Playback streams of the application's web process on the sound server
// (other tests' streams come from other programs).
int web_process_streams() {
  int status = -1;
  const std::string listing = run_command("pactl list sink-inputs", &status);
  if (status != 0) return -1;
  int count = 0;
  for (size_t at = 0; (at = listing.find("application.process.binary = \"WebKitWebProcess\"", at)) != std::string::npos;
       ++at)
    ++count;
  return count;
}

// What the speaker plays, from its monitor: 16 kHz mono 16-bit samples
// appended to a file in real time.
class SpeakerCapture {
 public:
  explicit SpeakerCapture(std::filesystem::path file) : file_(std::move(file)) {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      execlp("parec", "parec", "--device=spk.monitor", "--format=s16le", "--rate=16000", "--channels=1",
             "--latency-msec=20", "--raw", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SpeakerCapture() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // Bytes captured so far.
  uintmax_t size() const {
    std::error_code missing;
    const auto bytes = std::filesystem::file_size(file_, missing);
    return missing ? 0 : bytes;
  }

  // Seconds from the byte offset `from` to the first 20 ms that carry sound;
  // none while there is none.
  std::optional<double> sound_after(uintmax_t from) const {
    std::ifstream in(file_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    constexpr size_t window = 320;
    for (size_t first = 0; (first + window) * 2 <= bytes.size(); first += window) {
      double energy = 0;
      for (size_t i = first; i < first + window; ++i) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                 static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
        energy += double(sample) * sample;
      }
      if (std::sqrt(energy / window) > 300) return first / 16000.0;
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

class HistoryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("XDG_DATA_HOME");
    if (previous) previous_data_home = previous;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto folder = data.path() / "Corvamote";
    std::filesystem::create_directories(folder / "Recordings");
    std::vector<library::HistoryItem> items;
    for (int i = 0; i < kCards; ++i) {
      const std::string id = "0000000" + std::to_string(i) + "-2e4f-4a6b-8c0d-1e2f3a4b5c6d";
      const auto file = folder / "Recordings" / (id + ".wav");
      write_tone(file);
      items.push_back({id, "Meeting " + std::to_string(i), file.string(), 1'767'268'800'000 - i * 60'000, 2.0,
                       "My recordings", "personal", std::nullopt, std::nullopt, {}, "synced", std::nullopt});
    }
    std::ofstream(folder / "history.json") << library::history_list_to_json(items);

    auto driven = drive_app(app);
    ASSERT_TRUE(driven) << driven.error();
    driver = std::move(*driven);
  }
  void TearDown() override {
    driver.reset();
    if (previous_data_home) {
      ::setenv("XDG_DATA_HOME", previous_data_home->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  json run(const std::string& script) {
    auto result = driver->execute(script);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  // The history shows to a signed-in account: the page is told it has one,
  // as a sign-in would tell it. Everything after is the real program's.
  void show_history() {
    run("corvamote.emit('auth-updated', {signed_in: true, account_id: 'a', email: 'ada@example.com',"
        " display_name: 'Ada', teams: []}); return true;");
    ASSERT_TRUE(eventually([&] { return run("return document.querySelectorAll('.history-card').length") == kCards; },
                           60s));
  }
  // Opens or closes the card in this place of the list (from 1).
  void toggle_card(int card) {
    ASSERT_TRUE(driver->execute(
        "document.querySelector('.history-card:nth-child(' + arguments[0] + ') .history-item').click(); return true;",
        json::array({card})));
  }
  // Presses the open card's play button as a person does: a script's play()
  // is refused without a user's gesture.
  void press_play() {
    auto found = driver->command("POST", "/element", {{"using", "css selector"}, {"value", "#history-list audio"}});
    ASSERT_TRUE(found) << found.error();
    const json element = *found;
    auto rect = driver->command("GET", "/element/" + element.begin().value().get<std::string>() + "/rect", nullptr);
    ASSERT_TRUE(rect) << rect.error();
    // The button is the first control at the player's left end.
    const int x = 16 - (*rect)["width"].get<int>() / 2;
    auto pressed = driver->command(
        "POST", "/actions",
        {{"actions",
          json::array({{{"type", "pointer"},
                        {"id", "mouse"},
                        {"parameters", {{"pointerType", "mouse"}}},
                        {"actions", json::array({{{"type", "pointerMove"}, {"origin", element}, {"x", x}, {"y", 0}},
                                                 {{"type", "pointerDown"}, {"button", 0}},
                                                 {{"type", "pointerUp"}, {"button", 0}}})}}})}});
    ASSERT_TRUE(pressed) << pressed.error();
  }
  bool card_player_shown() { return run("return !!document.querySelector('#history-list audio')") == true; }
  bool card_player_playing() {
    return run("const a = document.querySelector('#history-list audio'); return !!a && !a.paused") == true;
  }

  TempDir data;
  std::optional<std::string> previous_data_home;
  std::unique_ptr<WebDriver> driver;
};

TEST_F(HistoryEndToEnd, ACardThatClosesLeavesNoPlaybackStream) {
  ASSERT_EQ(web_process_streams(), 0);
  show_history();

  for (int round = 0; round < 2; ++round) {
    for (int card = 1; card <= kCards; ++card) {
      SCOPED_TRACE("round " + std::to_string(round) + ", card " + std::to_string(card));
      toggle_card(card);
      // Open, its player shown: no stream before Play, then one, its own.
      ASSERT_TRUE(eventually([&] { return card_player_shown(); }, 60s));
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(web_process_streams(), 0);
      press_play();
      EXPECT_TRUE(eventually([&] { return web_process_streams() == 1; }, 60s)) << web_process_streams();
      toggle_card(card);
      EXPECT_TRUE(eventually([&] { return web_process_streams() == 0; }, 60s)) << web_process_streams();
    }
  }
}

// However long its card was open, Play sounds the recording at once: a
// player made ready when its card opened played as much silence first.
TEST_F(HistoryEndToEnd, PlaySoundsTheRecordingAtOnceHoweverLongItsCardWasOpen) {
  constexpr auto open_for = 10s;
  show_history();
  toggle_card(1);
  ASSERT_TRUE(eventually([&] { return card_player_shown(); }, 15s));
  std::this_thread::sleep_for(open_for);

  SpeakerCapture speaker(data.path() / "speaker.raw");
  ASSERT_TRUE(eventually([&] { return speaker.size() > 0; }, 10s)) << "the speaker's monitor gave nothing";
  const auto pressed_at = speaker.size();
  press_play();
  ASSERT_TRUE(eventually([&] { return card_player_playing(); }, 10s));
  // A wide net against a slow machine, well short of the time the card was open.
  std::optional<double> sound;
  eventually([&] { return (sound = speaker.sound_after(pressed_at)).has_value(); }, open_for + 5s);
  ASSERT_TRUE(sound) << "no sound on the speaker within " << (open_for + 5s).count() << " s of Play";
  EXPECT_LT(*sound, 5.0) << "the sound began " << *sound << " s after Play";
}

}  // namespace
}  // namespace corvamote::testing
