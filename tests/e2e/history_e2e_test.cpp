// The history list of the running application, seen from the sound server:
// the audio players of its cards and the playback streams they hold.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

class HistoryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("XDG_DATA_HOME");
    if (previous) previous_data_home = previous;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto folder = data.path() / "Corvamote";
    std::filesystem::create_directories(folder / "Recordings");
    std::vector<HistoryItem> items;
    for (int i = 0; i < kCards; ++i) {
      const std::string id = "0000000" + std::to_string(i) + "-2e4f-4a6b-8c0d-1e2f3a4b5c6d";
      const auto file = folder / "Recordings" / (id + ".wav");
      write_tone(file);
      items.push_back({id, "Meeting " + std::to_string(i), file.string(), 1'767'268'800'000 - i * 60'000, 2.0,
                       "My recordings", "personal", std::nullopt, std::nullopt, {}, "synced", std::nullopt});
    }
    std::ofstream(folder / "history.json") << history_list_to_json(items);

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

  TempDir data;
  std::optional<std::string> previous_data_home;
  std::unique_ptr<WebDriver> driver;
};

TEST_F(HistoryEndToEnd, ACardThatClosesLeavesNoPlaybackStream) {
  ASSERT_EQ(web_process_streams(), 0);
  // The history shows to a signed-in account: the page is told it has one,
  // as a sign-in would tell it. Everything after is the real program's.
  run("corvamote.emit('auth-updated', {signed_in: true, account_id: 'a', email: 'ada@example.com',"
      " display_name: 'Ada', teams: []}); return true;");
  ASSERT_TRUE(eventually([&] { return run("return document.querySelectorAll('.history-card').length") == kCards; },
                         60s));

  const std::string toggle = "document.querySelector('.history-card:nth-child(' + arguments[0] + ') .history-item').click();";
  for (int round = 0; round < 2; ++round) {
    for (int card = 1; card <= kCards; ++card) {
      SCOPED_TRACE("round " + std::to_string(round) + ", card " + std::to_string(card));
      ASSERT_TRUE(driver->execute(toggle + "return true;", json::array({card})));
      // Open, its player ready to play: one stream, its own.
      EXPECT_TRUE(eventually(
          [&] { return run("const a = document.querySelector('#history-list audio'); return !!a && a.readyState >= 1;") == true; },
          60s));
      EXPECT_TRUE(eventually([&] { return web_process_streams() == 1; }, 60s)) << web_process_streams();
      ASSERT_TRUE(driver->execute(toggle + "return true;", json::array({card})));
      EXPECT_TRUE(eventually([&] { return web_process_streams() == 0; }, 60s)) << web_process_streams();
    }
  }
}

}  // namespace
}  // namespace corvamote::testing
