#pragma once
// Where the popover and the HUD go, and when the popover hides.

#include <atomic>
#include <memory>

#include "platform/shell.h"

namespace corvamote::app {

inline constexpr const char* main_window_label = "main";
inline constexpr const char* hud_window_label = "hud";

// Bottom-right corner of the primary monitor's work area.
void place_popover_window(platform::Window& window);
// Hides a visible popover; places, shows and focuses a hidden one.
void toggle_popover_window(platform::Shell& shell);
void hide_popover(platform::Shell& shell);
// Places, shows and focuses the popover, hidden or not: a second launch and
// a finished sign-in bring it forward this way.
void show_popover(platform::Shell& shell);
// Places and shows a hidden popover; focuses it, hidden or not.
void bring_popover_forward(platform::Shell& shell);
// Top centre of the primary monitor's work area, then shown without focus.
void place_and_show_hud(platform::Shell& shell);
// Close hides the popover or the HUD; a focus loss hides the popover unless
// it is pinned.
void on_main_window_event(const std::atomic<bool>& popover_pinned, platform::Window& window,
                          platform::WindowEvent& event);

// Saturating conversion of scale × base to a signed 32-bit pixel count.
int32_t scaled_pixels(double scale_factor, double base);

}  // namespace corvamote::app