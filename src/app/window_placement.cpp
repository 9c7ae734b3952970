#include "app/window_placement.h"

#include <cmath>
#include <limits>

namespace corvamote::app {

namespace {
constexpr uint32_t popover_fallback_width = 364;
constexpr uint32_t popover_fallback_height = 584;
constexpr uint32_t hud_fallback_width = 440;
constexpr double popover_margin = 10.0;
constexpr double hud_top_offset = 16.0;

// Signed 32-bit arithmetic with wrap-around, as the window system's own.
int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
}  // namespace

int32_t scaled_pixels(double scale_factor, double base) {
  double value = scale_factor * base;
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void place_popover_window(platform::Window& window) {
  auto monitor = window.primary_monitor();
  if (!monitor || !*monitor) return;
  const auto& area = (**monitor).work_area;
  uint32_t w = popover_fallback_width, h = popover_fallback_height;
  if (auto size = window.outer_size()) {
    w = size->width;
    h = size->height;
  }
  const int32_t margin = scaled_pixels((**monitor).scale_factor, popover_margin);
  int32_t px = wrap(int64_t{area.x} + wrap(area.width) - wrap(int64_t{wrap(w)} + margin));
  int32_t py = wrap(int64_t{area.y} + wrap(area.height) - wrap(int64_t{wrap(h)} + margin));
  if (px < area.x) px = area.x;
  if (py < area.y) py = area.y;
  (void)window.set_position(px, py);
}

void toggle_popover_window(platform::Shell& shell) {
  auto window = shell.window(main_window_label);
  if (!window) return;
  auto visible = window->is_visible();
  if (visible && *visible) {
    (void)window->hide();
    return;
  }
  place_popover_window(*window);
  (void)window->show();
  (void)window->set_focus();
}

void hide_popover(platform::Shell& shell) {
  if (auto window = shell.window(main_window_label)) (void)window->hide();
}

void show_popover(platform::Shell& shell) {
  auto window = shell.window(main_window_label);
  if (!window) return;
  place_popover_window(*window);
  (void)window->show();
  (void)window->set_focus();
}

void bring_popover_forward(platform::Shell& shell) {
  auto window = shell.window(main_window_label);
  if (!window) return;
  auto visible = window->is_visible();
  if (!visible || !*visible) {
    place_popover_window(*window);
    (void)window->show();
  }
  (void)window->set_focus();
}

void place_and_show_hud(platform::Shell& shell) {
  auto hud = shell.window(hud_window_label);
  if (!hud) return;
  auto monitor = hud->primary_monitor();
  if (monitor && *monitor) {
    const auto& area = (**monitor).work_area;
    uint32_t width = hud_fallback_width;
    if (auto size = hud->outer_size()) width = size->width;
    int32_t hx = wrap(int64_t{area.x} + wrap(int64_t{wrap(area.width)} - wrap(width)) / 2);
    int32_t hy = wrap(int64_t{area.y} + scaled_pixels((**monitor).scale_factor, hud_top_offset));
    (void)hud->set_position(hx, hy);
  }
  (void)hud->show();
}

void on_main_window_event(const std::atomic<bool>& popover_pinned, platform::Window& window,
                          platform::WindowEvent& event) {
  const auto label = window.label();
  if (label == hud_window_label && event.kind == platform::WindowEventKind::close_requested) {
    // A destroyed HUD could not be shown for the next recording.
    event.close_prevented = true;
    (void)window.hide();
    return;
  }
  if (label != main_window_label) return;
  switch (event.kind) {
    case platform::WindowEventKind::close_requested:
      event.close_prevented = true;
      (void)window.hide();
      break;
    case platform::WindowEventKind::focus_lost:
      if (!popover_pinned.load()) (void)window.hide();
      break;
    default:
      break;
  }
}

}  // namespace corvamote::app