#pragma once
// The pages are told the recorder's status when what they show of it changes,
// instead of asking for it again and again: the popover at its 180 ms steps
// (timer and meters), the strip at each new second (timer). Each status goes
// to the one window that shows it, and only while that window is shown; a
// page that appears asks `get_recorder_status` for the status of that moment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/services.h"
#include "core/clock.h"
#include "platform/shell.h"
#include "recording/recorder_state.h"

namespace corvamote {

inline constexpr std::chrono::milliseconds popover_status_step{180};

// What a page shows of a status. Every member of the status that a page
// shows belongs here, in the pushed JSON and in the page's rendering.
struct PopoverFigures {
  int64_t whole_seconds = 0;
  int system_meter_percent = 0;
  int mic_meter_percent = 0;
  bool operator==(const PopoverFigures&) const = default;
};

struct HudFigures {
  int64_t whole_seconds = 0;
  bool operator==(const HudFigures&) const = default;
};

// The meter's width in percent, as the page computes it from the level as
// the JSON text gives it: min(100, level × 320 rounded, halves upward); a
// level that is not a number counts as 0.
int meter_percent(float level);
PopoverFigures popover_figures(const RecorderStatus& status);
// None while idle: the strip keeps its timer then.
std::optional<HudFigures> hud_figures(const RecorderStatus& status);

// The members of the status the pages read, in the forms of `get_recorder_status`.
std::string pushed_status_json(const RecorderStatus& status);

// Tells the windows of the popover and the strip the status that `read_status`
// gives, each at its own steps from the call on, until a status is idle (which
// the popover is then told) or `stop` is requested.
void push_recorder_status(platform::Shell& shell, const std::function<RecorderStatus()>& read_status, Clock& clock,
                          const std::stop_token& stop);

// One pusher at a time: a recording that starts while the pusher of the one
// before has not yet ended is followed by that same pusher.
class RecorderStatusPush {
 public:
  // Called once a recording has started.
  static void follow_recording(const std::shared_ptr<RecorderStatusPush>& self, platform::Shell& shell,
                               std::shared_ptr<RecorderState> recorder, Services& services);

 private:
  std::mutex mutex_;
  bool running_ = false;
};

}  // namespace corvamote
