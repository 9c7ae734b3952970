#pragma once
// The tray icon with its four-item menu and the two global hotkeys. They
// decide nothing about recording: they broadcast events that the main page
// answers.

#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace corvamote {

std::vector<platform::TrayMenuItem> tray_menu_items();
inline constexpr const char* tray_tooltip = "Corvamote \u2014 Bot-Free Meeting Recorder";

void on_tray_menu_event(platform::Shell& shell, const std::string& item_id);
void on_tray_icon_event(platform::Shell& shell, const platform::TrayIconEvent& event);
void on_toggle_recording_shortcut(platform::Shell& shell, platform::ShortcutState state);
void on_mark_highlight_shortcut(platform::Shell& shell, platform::ShortcutState state);

// Builds the tray icon; its failure fails start-up.
Status build_tray(platform::Shell& shell, std::vector<std::vector<unsigned char>> icon_pngs);
// Registers both hotkeys; a failure of either is ignored.
void register_hotkeys(platform::Shell& shell);

}  // namespace corvamote
