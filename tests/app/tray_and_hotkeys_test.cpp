/*
 * Checks the tray icon, its menu and the two global shortcuts against a fake shell. The handlers
 * are first called directly, then through register_hotkeys() and build_tray(), which hand them to
 * the shell. Menu items and shortcuts act on the popover, broadcast an event for the pages or set
 * the exit status, and the tests read these back from the shell. The toggle shortcut also depends
 * on the time of its last accepted press, so its tests move a manual clock.
 */
#include "app/tray_and_hotkeys.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "platform/fake/fake_shell.h"

namespace corvamote::app {
namespace {

using platform::ButtonState;
using platform::fake::FakeShell;
using platform::MouseButton;
using platform::ShortcutState;
using platform::TrayIconEvent;

// The ids are what on_tray_menu_event() is given when an item is chosen, so a changed id must
// change in both places.
TEST(TrayMenu, FourItemsInOrder) {
  auto items = tray_menu_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, "open");
  EXPECT_EQ(items[0].text, "Open Corvamote");
  EXPECT_EQ(items[1].id, "toggle_rec");
  EXPECT_EQ(items[1].text, "Start / Stop Recording (Ctrl+Shift+R)");
  EXPECT_EQ(items[2].id, "check_updates");
  EXPECT_EQ(items[2].text, "Check for Updates\u2026");
  EXPECT_EQ(items[3].id, "quit");
  EXPECT_EQ(items[3].text, "Quit Corvamote");
}

TEST(TrayMenu, ItemsDoWhatTheySay) {
  FakeShell shell;
  auto main = shell.add_window("main", true);

  on_tray_menu_event(shell, "toggle_rec");
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "hotkey-toggle-recording");
  EXPECT_EQ(shell.events()[0].payload_json, "null");

  // A visible popover stays visible, moves back to its corner and takes the focus.
  on_tray_menu_event(shell, "check_updates");
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"move 1546,446", "show", "focus"}));
  ASSERT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[1].name, "tray-check-updates");
  EXPECT_EQ(shell.events()[1].payload_json, "null");

  // "open" toggles like a click on the icon: the popover is visible at this point, so it hides.
  on_tray_menu_event(shell, "open");
  EXPECT_FALSE(main->visible());

  // Unknown ids are ignored, and ids are matched with their case: "Quit" is not "quit", so no exit
  // status is set.
  on_tray_menu_event(shell, "no_such_item");
  on_tray_menu_event(shell, "Quit");
  EXPECT_EQ(shell.events().size(), 2u);
  EXPECT_FALSE(shell.exit_status);

  on_tray_menu_event(shell, "quit");
  EXPECT_EQ(shell.exit_status, 0);
}

TEST(TrayMenu, CheckUpdatesWithoutAMainWindowStillBroadcasts) {
  FakeShell shell;
  on_tray_menu_event(shell, "check_updates");
  // With no popover to bring forward, the event still goes out.
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "tray-check-updates");
}

TEST(TrayIcon, OnlyALeftButtonReleaseTogglesThePopover) {
  FakeShell shell;
  auto main = shell.add_window("main", true);
  // Each entry differs from a left button release in exactly one respect: the button's state, the
  // button or the kind of event.
  const TrayIconEvent ignored[] = {
      {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::down},
      {TrayIconEvent::Kind::click, MouseButton::right, ButtonState::up},
      {TrayIconEvent::Kind::click, MouseButton::middle, ButtonState::up},
      {TrayIconEvent::Kind::double_click, MouseButton::left, ButtonState::up},
      {TrayIconEvent::Kind::pointer_enter, MouseButton::left, ButtonState::up},
      {TrayIconEvent::Kind::pointer_move, MouseButton::left, ButtonState::up},
      {TrayIconEvent::Kind::pointer_leave, MouseButton::left, ButtonState::up},
  };
  for (const auto& e : ignored) on_tray_icon_event(shell, e);
  EXPECT_TRUE(main->operations().empty());
  // The popover starts visible, so the first release hides it and the second shows it and gives it
  // the focus.
  on_tray_icon_event(shell, {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
  EXPECT_FALSE(main->visible());
  on_tray_icon_event(shell, {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->focused());
}

TEST(Hotkeys, PressBroadcastsReleaseDoesNothing) {
  FakeShell shell;
  ManualClock clock;
  // Empty until a press has been accepted, so the first press has nothing to be measured against.
  std::optional<Clock::steady_point> last_toggle;
  on_toggle_recording_shortcut(shell, ShortcutState::released, clock, last_toggle);
  on_mark_highlight_shortcut(shell, ShortcutState::released);
  EXPECT_TRUE(shell.events().empty());
  // The clock has not moved since the release above, and the press still broadcasts: a release
  // leaves last_toggle untouched.
  on_toggle_recording_shortcut(shell, ShortcutState::pressed, clock, last_toggle);
  on_mark_highlight_shortcut(shell, ShortcutState::pressed);
  ASSERT_EQ(shell.events().size(), 2u);
  EXPECT_EQ(shell.events()[0].name, "hotkey-toggle-recording");
  EXPECT_EQ(shell.events()[1].name, "hotkey-mark-highlight");
  EXPECT_EQ(shell.events()[1].payload_json, "null");
}

// The half second counts from the last press that toggled, not from the last press. The presses
// fall at 0, 150, 450, 550, 1049, 1050 and 3050 ms. The one at 550 toggles although another came
// 100 ms before it, since the last toggle was at 0. The one at 1049 is 499 ms after that toggle
// and is dropped; at 1050 it is exactly 500 ms and counts.
TEST(Hotkeys, AToggleDoubledWithinHalfASecondTogglesOnce) {
  FakeShell shell;
  ManualClock clock;
  register_hotkeys(shell, clock);
  auto& toggle = shell.shortcuts.at("Control+Shift+R");
  // Milliseconds since the previous press, and whether the press toggles.
  const std::vector<std::pair<int, bool>> presses{
      {0, true}, {150, false}, {300, false}, {100, true}, {499, false}, {1, true}, {2000, true}};
  size_t toggles = 0;
  for (const auto& [after_ms, toggles_now] : presses) {
    clock.advance(std::chrono::milliseconds(after_ms));
    toggle(ShortcutState::pressed);
    // Each press is followed by its release, as from a real key, and the release must not add to
    // the count.
    toggle(ShortcutState::released);
    if (toggles_now) ++toggles;
    EXPECT_EQ(shell.events().size(), toggles) << "press " << after_ms << " ms after the one before";
  }
}

TEST(Hotkeys, OneHeldElsewhereLeavesTheOtherWorking) {
  FakeShell shell;
  ManualClock clock;
  shell.shortcuts_held_elsewhere = {"Control+Shift+R"};
  register_hotkeys(shell, clock);
  // Both are attempted: the refusal of the first does not end the registration.
  EXPECT_EQ(shell.shortcut_attempts, (std::vector<std::string>{"Control+Shift+R", "Control+Shift+M"}));
  // Checked with count() because operator[] on the next line would insert an empty handler for a
  // missing key, and calling that throws.
  ASSERT_EQ(shell.shortcuts.count("Control+Shift+M"), 1u);
  shell.shortcuts["Control+Shift+M"](ShortcutState::pressed);
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "hotkey-mark-highlight");
}

TEST(BuildTray, CarriesMenuTooltipIconAndHandlers) {
  FakeShell shell;
  auto main = shell.add_window("main", false);
  // Two byte lists of different lengths: they reach the tray unchanged and in order, without being
  // checked as images here.
  ASSERT_TRUE(build_tray(shell, {{0x89, 'P', 'N', 'G'}, {0x89, 'P'}}));
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->menu.size(), 4u);
  EXPECT_EQ(shell.tray->tooltip, "Corvamote \u2014 Bot-Free Meeting Recorder");
  EXPECT_EQ(shell.tray->icon_pngs, (std::vector<std::vector<unsigned char>>{{0x89, 'P', 'N', 'G'}, {0x89, 'P'}}));
  // A left click is left to the icon's handler, which toggles the popover; the menu must not open
  // on it as well.
  EXPECT_FALSE(shell.tray->menu_on_left_click);
  // The handlers stored in the tray are called as the desktop would call them, which proves that
  // build_tray() connected them to this shell.
  shell.tray->on_icon_event({TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up});
  EXPECT_TRUE(main->visible());
  shell.tray->on_menu_item("quit");
  EXPECT_EQ(shell.exit_status, 0);
}

}  // namespace
}  // namespace corvamote::app
