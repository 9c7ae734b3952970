#pragma once
// The tray icon with its four-item menu and the two global hotkeys. They
// decide nothing about recording: they broadcast events that the main page
// answers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::app {

std::vector<platform::TrayMenuItem> tray_menu_items();
inline constexpr const char* tray_tooltip = "Corvamote \u2014 Bot-Free Meeting Recorder";

void on_tray_menu_event(platform::Shell& shell, const std::string& item_id);
void on_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event);
// A toggle press this soon after the one that toggled is that press doubled
// (a hurried hand or a bouncing key), not a request to undo it.
inline constexpr std::chrono::milliseconds double_press_gap{500};

// Broadcasts the toggle for a press unless it comes within `double_press_gap`
// of `last_toggle`, the time of the last press that toggled.
void on_toggle_recording_shortcut(platform::Shell& shell, platform::ShortcutState state, Clock& clock,
                                  std::optional<Clock::steady_point>& last_toggle);
void on_mark_highlight_shortcut(platform::Shell& shell, platform::ShortcutState state);

// Builds the tray icon; its failure fails start-up.
Status build_tray(platform::Shell& shell, std::vector<std::vector<unsigned char>> icon_pngs);
// Registers both hotkeys; a failure of either is ignored.
void register_hotkeys(platform::Shell& shell, Clock& clock);

}  // namespace corvamote::app