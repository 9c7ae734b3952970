#include "app/meeting_watcher.h"

#include <array>
#include <utility>

#include "app/events.h"
#include "core/json_writer.h"
#include "core/utf8.h"

namespace corvamote::app {

namespace {

struct MeetingApp {
  std::string_view process_name;
  std::string_view display_name;
};

// The Windows executables (run here through a compatibility layer), then the
// Linux clients' executables, which carry no extension: Zoom's /opt/zoom/zoom,
// the retired Teams client's teams and the community teams-for-linux, and the
// Webex app's /opt/Webex/bin/CiscoCollabHost.
constexpr std::array<MeetingApp, 9> meeting_apps{{
    {"zoom.exe", "Zoom"},
    {"ms-teams.exe", "Microsoft Teams"},
    {"teams.exe", "Microsoft Teams"},
    {"ciscocollabhost.exe", "Webex"},
    {"webexmta.exe", "Webex"},
    {"zoom", "Zoom"},
    {"teams", "Microsoft Teams"},
    {"teams-for-linux", "Microsoft Teams"},
    {"ciscocollabhost", "Webex"},
}};

// Waits out the pause on the clock; a stop request ends it at once. False
// when stopped.
bool pause(Clock& clock, const std::stop_token& stop) {
  return clock.sleep_until(clock.steady_now() + meeting_check_pause, stop);
}

}  // namespace

std::optional<std::string> detect_meeting_app(platform::ProcessList& processes) {
  for (const auto& process : processes.snapshot()) {
    // Only compared whole with ASCII names, so bytes that are not UTF-8 need
    // no replacing: they match no name either way.
    const std::string name = utf8::ascii_lower(process.executable_name);
    if (name.empty()) continue;
    for (const auto& app : meeting_apps)
      if (name == app.process_name) return std::string(app.display_name);
  }
  return std::nullopt;
}

void run_meeting_watch(platform::Shell& shell, platform::ProcessList& processes, Clock& clock,
                       const std::function<bool()>& is_recording, std::stop_token stop) {
  std::optional<std::string> last_announced;
  while (pause(clock, stop)) {
    if (is_recording()) continue;
    auto detected = detect_meeting_app(processes);
    if (!detected) {
      last_announced.reset();
      continue;
    }
    if (detected == last_announced) continue;
    last_announced = detected;
    (void)shell.emit(events::meeting_detected, json::quote(*detected));
  }
}

void meeting_watch_task(platform::Shell& shell, std::shared_ptr<recording::RecorderState> recorder,
                        platform::ProcessList& processes, Clock& clock, std::stop_token stop) {
  run_meeting_watch(shell, processes, clock, [&] { return recording::active_recording_id(*recorder).has_value(); },
                    std::move(stop));
}

}  // namespace corvamote::app