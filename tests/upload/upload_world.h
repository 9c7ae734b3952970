#pragma once
// Everything an upload test needs, real but private to the test: the pool
// and the maker's API on loopback, the object store behind the pre-signed
// addresses, a data folder of its own, a signed-in account state, the
// history state, the recorder with a scripted capture backend, a fake shell,
// and the dispatcher to call the commands through.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/auth_state.h"
#include "app/app_state.h"
#include "app/commands/invoke_handler.h"
#include "app/commands/upload_commands.h"
#include "app/services.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/task_runner.h"
#include "library/history_store.h"
#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/fake_process_list.h"
#include "platform/fake/fake_shell.h"
#include "recording/recorder_state.h"
#include "support/account_stand_ins.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace corvamote::testing {

inline constexpr const char* kUser = "uploader";
inline constexpr const char* kBucket = "recordings";

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A mono 16 kHz 16-bit WAV file with `samples` samples of noise.
inline std::string write_wav_file(const std::filesystem::path& path, size_t samples, unsigned seed = 7) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const uint32_t data = static_cast<uint32_t>(samples * 2);
  std::string bytes = "RIFF" + le32(36 + data) + "WAVEfmt " + le32(16) + std::string("\x01\x00\x01\x00", 4) +
                      le32(16000) + le32(32000) + std::string("\x02\x00\x10\x00", 4) + "data" + le32(data);
  std::mt19937 noise(seed);
  for (size_t i = 0; i < data; ++i) bytes += static_cast<char>(noise());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return bytes;
}

// A data folder of its own, in place before anything reads it.
struct PrivateDataHome : TempDir {
  PrivateDataHome() {
    ::setenv("XDG_DATA_HOME", path().c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~PrivateDataHome() { ::unsetenv("XDG_DATA_HOME"); }
};

// The headers a request set itself, in order (what the HTTP library adds of
// its own left out).
inline std::vector<std::string> own_header_names(const StandInRequest& request) {
  std::vector<std::string> names;
  for (const auto& name : request.header_names())
    if (name != "Host" && name != "Accept" && name != "Content-Length") names.push_back(name);
  return names;
}

class UploadWorld {
 public:
  UploadWorld() {
    platform::fake::FakeSourceScript tone;
    tone.signal = [](uint64_t frame, uint16_t) { return 0.25f * static_cast<float>(std::sin(frame * 0.0575)); };
    capture.script(platform::SourceKind::system_output, tone);
    services.maker().control("POST", "/__control/uploads",
                             {{"objectStoreUrl", store.url()}, {"bucket", kBucket}});
    tokens = services.issue_tokens(kUser);
    accounts::set_session(*auth, session_expiring_at(clock.unix_millis() + 3'600'000));
    shell.add_window("main", true);
    shell.add_window("hud", true);
  }
  ~UploadWorld() {
    tasks.wait_idle();
    if (recording::active_recording_id(*recorder)) (void)recording::recorder_stop(*recorder, system_clock());
  }

  accounts::StoredSession session_expiring_at(int64_t expires_at_ms) const {
    return {tokens.at("AccessToken"), tokens.at("RefreshToken").get<std::string>(), tokens.at("IdToken"),
            expires_at_ms, "uploader@example.com", kEmailClientId};
  }
  std::string access_token() const { return tokens.at("AccessToken"); }

  std::filesystem::path recordings() const { return data.path() / "Corvamote" / "Recordings"; }
  std::filesystem::path history_file() const { return data.path() / "Corvamote" / "history.json"; }
  std::string history_json() const { return read_file(history_file()); }

  // A WAV file in the Recordings folder named after `id`.
  std::string add_recording_file(const std::string& id, size_t samples = 8000, unsigned seed = 7) {
    std::filesystem::create_directories(recordings());
    return write_wav_file(recordings() / (id + ".wav"), samples, seed);
  }
  recording::FinishedRecording finished(const std::string& id, std::vector<recording::LiveNoteEntry> notes = {}) const {
    auto path = recordings() / (id + ".wav");
    std::error_code missing;
    const auto size = std::filesystem::file_size(path, missing);
    return {id, "Weekly sync", path.string(), std::move(notes), 1'700'000'000'000, 61.0,
            missing ? 0 : static_cast<uint64_t>(size)};
  }

  // Records for a moment with the scripted capture backend.
  std::string record_briefly(std::chrono::milliseconds length = std::chrono::milliseconds(300)) {
    auto started = recording::recorder_start(*recorder, {"Design review", true, false, std::nullopt}, {capture, system_clock()});
    if (!started) throw std::runtime_error(started.error());
    std::this_thread::sleep_for(length);
    return recording::active_recording_id(*recorder).value();
  }

  // The object the service stored for an upload, read back from the store.
  std::string stored_object(const std::string& key) const {
    auto reply = http::HttpClient::create()->send({"GET", store.url("/" + std::string(kBucket) + "/" + key)});
    if (!reply || reply->status != 200) return "<no object " + key + ">";
    return reply->body;
  }
  nlohmann::json uploads() const { return services.maker().control("GET", "/__control/uploads"); }

  // Requests to the maker's API whose path begins with `prefix`.
  std::vector<StandInRequest> api_requests(const std::string& prefix = "/") const {
    std::vector<StandInRequest> out;
    for (auto& r : services.maker().requests())
      if (r.target.starts_with(prefix)) out.push_back(r);
    return out;
  }
  void hold_next(const std::string& path) const {
    services.maker().script({{"match", {{"path", path}}}, {"hold", true}, {"passThrough", true}});
  }
  void wait_until_held(int count) const {
    for (int i = 0; i < 6000 && services.maker().held() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (services.maker().held() < count) throw std::runtime_error("the request was never held");
  }

  // After an upload failed with `error`: it reads `message` (a message
  // ending in "…" gives only its beginning, which the error goes on from),
  // and the recording's history item is stored "failed" with it.
  void expect_failed_with(const std::string& error, const std::string& message) const {
    const std::string elided = "…";
    if (message.ends_with(elided)) {
      const std::string prefix = message.substr(0, message.size() - elided.size());
      EXPECT_TRUE(error.starts_with(prefix) && error.size() > prefix.size()) << error;
    } else {
      EXPECT_EQ(error, message);
    }
    auto stored = library::list_history(*history).at(0);
    EXPECT_EQ(stored.sync_state, "failed");
    EXPECT_EQ(stored.sync_error, error);
  }

  // A page command through the dispatcher; the reply arrives later.
  std::future<platform::CommandReply> call(const std::string& command, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<platform::CommandReply>>();
    auto future = promise->get_future();
    app::invoke_handler(shell, state, command_services,
                   platform::CommandCall{command, args.dump(), false,
                                         [promise](platform::CommandReply r) { promise->set_value(std::move(r)); }});
    return future;
  }

  mutable AccountStandIns services;  // its accessors are not const
  StandIn store{"object-store/server.mjs", {"--bucket", kBucket}};
  PrivateDataHome data;
  nlohmann::json tokens;
  // The account's clock, which a test may move to make the session due.
  ManualClock clock{system_clock().unix_millis()};
  TempDir session_dir;
  std::shared_ptr<accounts::AuthState> auth =
      accounts::load_auth_state({.settings = services.settings(),
                             .clock = &clock,
                             .data_dir = [dir = session_dir.path()] { return dir; }})
          .value();
  std::shared_ptr<library::HistoryState> history = library::load_history_state();
  std::shared_ptr<recording::RecorderState> recorder = std::make_shared<recording::RecorderState>();
  platform::fake::FakeCaptureBackend capture{system_clock()};
  platform::fake::FakeShell shell;
  TaskRunner tasks;
  platform::fake::FakeProcessList processes;
  app::Services command_services{tasks, system_clock(), services.settings(), capture, processes};
  app::AppState state{auth, recorder, history, std::make_shared<std::atomic<bool>>(false)};
};

}  // namespace corvamote::testing
