/*
 * Turns tray clicks, menu choices and the two global shortcuts into window actions, events for the
 * pages or the exit. The set-up functions hand the shell callbacks that forward to the handlers
 * here, which can also be called directly with a shell and an event. The callbacks hold references
 * to the shell and the clock, so both must outlive the tray and the shortcuts.
 */
#include "app/tray_and_hotkeys.h"

#include <memory>

#include "app/events.h"
#include "app/window_placement.h"

namespace corvamote::app {

// The first string of each item is the id that on_tray_menu_event compares, so the two must change
// together; an id it does not know does nothing.
std::vector<platform::TrayMenuItem> tray_menu_items() {
  return {
      {"open", "Open Corvamote"},
      {"toggle_rec", "Start / Stop Recording (Ctrl+Shift+R)"},
      {"check_updates", "Check for Updates\u2026"},
      {"quit", "Quit Corvamote"},
  };
}

void on_tray_menu_event(platform::Shell& shell, const std::string& item_id) {
  if (item_id == "open") {
    toggle_popover_window(shell);
  } else if (item_id == "toggle_rec") {
    (void)shell.emit(events::hotkey_toggle_recording, "null");
  } else if (item_id == "check_updates") {
    if (auto main = shell.window(main_window_label)) {
      place_popover_window(*main);
      (void)main->show();
      (void)main->set_focus();
    }
    (void)shell.emit(events::tray_check_updates, "null");
  } else if (item_id == "quit") {
    shell.exit(0);
  }
}

void on_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event) {
  // Acting on the release alone keeps a click that reports both its press and its release from
  // toggling the window twice.
  if (event.kind == platform::TrayIconEvent::Kind::click && event.button == platform::MouseButton::left &&
      event.state == platform::ButtonState::up) {
    toggle_popover_window(shell);
  }
}

void on_toggle_recording_shortcut(platform::Shell& shell, platform::ShortcutState state, Clock& clock,
                                  std::optional<Clock::steady_point>& last_toggle) {
  if (state != platform::ShortcutState::pressed) return;
  const auto now = clock.steady_now();
  // An ignored press leaves last_toggle as it was and so does not prolong the gap: of presses at
  // 0, 300 and 600 ms, the first and the third toggle. A press exactly 500 ms later toggles too.
  if (last_toggle && now - *last_toggle < double_press_gap) return;
  last_toggle = now;
  (void)shell.emit(events::hotkey_toggle_recording, "null");
}

void on_mark_highlight_shortcut(platform::Shell& shell, platform::ShortcutState state) {
  if (state == platform::ShortcutState::pressed) (void)shell.emit(events::hotkey_mark_highlight, "null");
}

Status build_tray(platform::Shell& shell, std::vector<std::vector<unsigned char>> icon_pngs) {
  platform::TraySpec spec;
  spec.menu = tray_menu_items();
  spec.tooltip = tray_tooltip;
  spec.icon_pngs = std::move(icon_pngs);
  spec.menu_on_left_click = false;
  spec.on_menu_item = [&shell](const std::string& id) { on_tray_menu_event(shell, id); };
  spec.on_icon_event = [&shell](const platform::TrayIconEvent& e) { on_tray_icon_event(shell, e); };
  return shell.create_tray(std::move(spec));
}

void register_hotkeys(platform::Shell& shell, Clock& clock) {
  // Shared, as the shell may copy the callback; shortcut callbacks all run on
  // the window thread.
  auto last_toggle = std::make_shared<std::optional<Clock::steady_point>>();
  (void)shell.register_shortcut("Control+Shift+R", [&shell, &clock, last_toggle](platform::ShortcutState s) {
    on_toggle_recording_shortcut(shell, s, clock, *last_toggle);
  });
  (void)shell.register_shortcut("Control+Shift+M",
                                [&shell](platform::ShortcutState s) { on_mark_highlight_shortcut(shell, s); });
}

}  // namespace corvamote::app
