#pragma once
// The pages are told the recorder's status when what they show of it changes,
// instead of asking for it again and again: the popover at its 180 ms steps
// (timer and meters), the strip at each new second (timer), both at the
// popover's steps for any other member they show. Each status goes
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

namespace corvamote::app {

inline constexpr std::chrono::milliseconds popover_status_step{180};

// The meter's width in percent, as the page computes it from the level as
// the JSON text gives it: min(100, level × 320 rounded, halves upward); a
// level that is not a number counts as 0.
int meter_percent(float level);
// The members of the status the pages read, in the forms of `get_recorder_status`.
// Every member a page shows belongs here: what a window is told is compared
// in this form, so a member added here is told at once when it changes.
std::string pushed_status_json(const recording::RecorderStatus& status);

// What a window shows of a status, as its pushes are compared: the pushed
// status with the figures that move all the time in the forms the page
// draws them (whole seconds; the meters' widths). None for the strip while
// idle: it keeps its timer then.
std::string popover_shown(const recording::RecorderStatus& status);
std::optional<std::string> hud_shown(const recording::RecorderStatus& status);

// Tells the windows of the popover and the strip the status that `read_status`
// gives, each at its own steps from the call on, until a status is idle (which
// the popover is then told) or `stop` is requested.
void push_recorder_status(platform::Shell& shell, const std::function<recording::RecorderStatus()>& read_status, Clock& clock,
                          const std::stop_token& stop);

// One pusher at a time: a recording that starts while the pusher of the one
// before has not yet ended is followed by that same pusher.
class RecorderStatusPush {
 public:
  // Called once a recording has started.
  static void follow_recording(const std::shared_ptr<RecorderStatusPush>& self, platform::Shell& shell,
                               std::shared_ptr<recording::RecorderState> recorder, Services& services);

 private:
  std::mutex mutex_;
  bool running_ = false;
};

}  // namespace corvamote::app