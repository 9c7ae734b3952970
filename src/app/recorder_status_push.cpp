#include "app/recorder_status_push.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/events.h"
#include "app/window_placement.h"
#include "core/json_writer.h"

namespace corvamote::app {

namespace {

using std::chrono::steady_clock;

// Whole seconds as both pages show them: negative or missing counts as 0.
int64_t whole_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<int64_t>(std::floor(seconds));
}

// JavaScript's Math.round: the nearest whole number, halves upward.
double round_halves_up(double value) {
  const double below = std::floor(value);
  return value - below >= 0.5 ? below + 1 : below;
}

// The status with the figures that move all the time in the forms a page
// draws them; every other member as it is.
recording::RecorderStatus as_drawn(recording::RecorderStatus status, bool with_meters) {
  status.elapsed_seconds = static_cast<double>(whole_seconds(status.elapsed_seconds));
  status.system_level = with_meters ? static_cast<float>(meter_percent(status.system_level)) : 0.0f;
  status.mic_level = with_meters ? static_cast<float>(meter_percent(status.mic_level)) : 0.0f;
  return status;
}

// The window of one page and what it was last shown, if anything since it
// was last found hidden.
struct PageTarget {
  const char* window_label;
  std::string told{};
  bool has_told = false;

  void offer(platform::Shell& shell, const std::optional<std::string>& shown, const recording::RecorderStatus& status) {
    if (!shown || (has_told && told == *shown)) return;
    auto window = shell.window(window_label);
    auto visible = window ? window->is_visible() : Result<bool>(false);
    has_told = visible && *visible;
    if (!has_told) return;
    told = *shown;
    (void)shell.emit_to(window_label, events::recorder_status_changed, pushed_status_json(status));
  }
};

// When the strip's timer shows its next second.
Clock::steady_point next_second(Clock::steady_point now, double elapsed_seconds) {
  const double seconds = std::isfinite(elapsed_seconds) && elapsed_seconds > 0 ? elapsed_seconds : 0;
  const std::chrono::duration<double> rest(std::floor(seconds) + 1 - seconds);
  return now + std::chrono::ceil<steady_clock::duration>(rest);
}

}  // namespace

int meter_percent(float level) {
  if (!std::isfinite(level)) return 0;
  const double as_read = std::strtod(json::number(level).c_str(), nullptr);
  return static_cast<int>(std::min(100.0, round_halves_up(as_read * 320)));
}

std::string pushed_status_json(const recording::RecorderStatus& status) {
  return json::ObjectWriter()
      .boolean("is_recording", status.is_recording)
      .f64("elapsed_seconds", status.elapsed_seconds)
      .f32("system_level", status.system_level)
      .f32("mic_level", status.mic_level)
      .boolean("system_lost", status.system_lost)
      .boolean("mic_lost", status.mic_lost)
      .finish();
}

std::string popover_shown(const recording::RecorderStatus& status) { return pushed_status_json(as_drawn(status, true)); }

std::optional<std::string> hud_shown(const recording::RecorderStatus& status) {
  if (!status.is_recording) return std::nullopt;
  return pushed_status_json(as_drawn(status, false));
}

void push_recorder_status(platform::Shell& shell, const std::function<recording::RecorderStatus()>& read_status, Clock& clock,
                          const std::stop_token& stop) {
  PageTarget popover{main_window_label};
  PageTarget hud{hud_window_label};
  auto status = read_status();
  auto now = clock.steady_now();
  auto next_popover = now + popover_status_step;
  auto next_hud = next_second(now, status.elapsed_seconds);
  for (;;) {
    const auto wake = std::min(next_popover, next_hud);
    if (!clock.sleep_until(wake, stop)) return;
    status = read_status();
    now = clock.steady_now();
    // The popover is told the idle status as soon as it is seen: its figures
    // fall back to zero at the stop.
    if (wake == next_popover || !status.is_recording) popover.offer(shell, popover_shown(status), status);
    if (wake == next_popover) {
      next_popover += popover_status_step;
      // Steps missed while the machine was busy are skipped, not caught up.
      if (next_popover <= now) next_popover = now + popover_status_step;
    }
    // The strip's second changes at its own wake; a strip told before is
    // also told at the popover's steps of any other member it shows.
    if (wake == next_hud || hud.has_told) hud.offer(shell, hud_shown(status), status);
    if (wake == next_hud) next_hud = next_second(now, status.elapsed_seconds);
    if (!status.is_recording) return;
  }
}

void RecorderStatusPush::follow_recording(const std::shared_ptr<RecorderStatusPush>& self, platform::Shell& shell,
                                          std::shared_ptr<recording::RecorderState> recorder, Services& services) {
  {
    std::lock_guard lock(self->mutex_);
    if (self->running_) return;
    self->running_ = true;
  }
  services.tasks.spawn([self, &shell, recorder, &clock = services.clock, stop = services.shutdown.get_token()] {
    for (;;) {
      push_recorder_status(shell, [&] { return recording::get_recorder_status(*recorder, clock); }, clock, stop);
      std::lock_guard lock(self->mutex_);
      if (stop.stop_requested() || !recording::active_recording_id(*recorder)) {
        self->running_ = false;
        return;
      }
    }
  });
}

}  // namespace corvamote::app