#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/fake/fake_shell.h"

namespace corvamote::app {
namespace {

using platform::fake::FakeShell;
using platform::fake::FakeWindow;
using platform::MonitorInfo;
using platform::PhysicalSize;
using platform::WorkArea;

struct PopoverCase {
  WorkArea area;
  double scale;
  std::optional<PhysicalSize> size;
  int32_t x, y;
};

TEST(PlacePopoverWindow, Table) {
  const PopoverCase cases[] = {
      {{0, 0, 1920, 1040}, 1.0, PhysicalSize{364, 584}, 1546, 446},
      {{0, 0, 1920, 1040}, 1.25, PhysicalSize{364, 584}, 1544, 444},  // margin 12
      {{0, 0, 1920, 1040}, 1.0, std::nullopt, 1546, 446},               // size unknown: configured size
      {{0, 0, 1920, 500}, 1.0, PhysicalSize{364, 584}, 1546, 0},        // taller than the area: top edge
      {{100, 50, 300, 1040}, 1.0, PhysicalSize{364, 584}, 100, 446 + 50},  // wider: left edge
      {{60, 0, 1860, 1080}, 1.0, PhysicalSize{364, 584}, 1546, 486},    // panel on the left
      {{0, 40, 1920, 1040}, 2.0, PhysicalSize{728, 1168}, 1172, 40},     // panel at the top
      {{0, 0, 1920, 1040}, std::nan(""), PhysicalSize{364, 584}, 1556, 456},  // no scale: no margin
  };
  for (const auto& c : cases) {
    FakeWindow window("main");
    window.monitor = std::optional<MonitorInfo>(MonitorInfo{c.area, c.scale});
    window.size = c.size;
    place_popover_window(window);
    ASSERT_TRUE(window.position());
    EXPECT_EQ(*window.position(), std::make_pair(c.x, c.y)) << c.area.x << "," << c.area.width << " @" << c.scale;
  }
}

TEST(PlacePopoverWindow, NoMonitorLeavesTheWindowWhereItIs) {
  FakeWindow failing("main");
  failing.monitor.reset();
  place_popover_window(failing);
  EXPECT_FALSE(failing.position());

  FakeWindow none("main");
  none.monitor = std::optional<MonitorInfo>();
  place_popover_window(none);
  EXPECT_FALSE(none.position());
}

TEST(PlaceAndShowHud, Table) {
  struct Case {
    uint32_t work_width;
    double scale;
    std::optional<PhysicalSize> size;
    int32_t x, y;
  } cases[] = {
      {1920, 1.5, PhysicalSize{440, 56}, 740, 24},
      {1481, 1.0, PhysicalSize{440, 56}, 520, 16},
      {400, 1.0, PhysicalSize{440, 56}, -20, 16},
      {1920, 1.0, std::nullopt, 740, 16},
  };
  for (const auto& c : cases) {
    FakeShell shell;
    auto hud = shell.add_window("hud", false);
    hud->monitor = std::optional<MonitorInfo>(MonitorInfo{{0, 0, c.work_width, 1040}, c.scale});
    hud->size = c.size;
    place_and_show_hud(shell);
    EXPECT_EQ(*hud->position(), std::make_pair(c.x, c.y)) << c.work_width;
    EXPECT_TRUE(hud->visible());
    EXPECT_FALSE(hud->focused());
  }
}

TEST(PlaceAndShowHud, WithoutAMonitorItIsShownWhereItIs) {
  FakeShell shell;
  auto hud = shell.add_window("hud", false);
  hud->monitor.reset();
  place_and_show_hud(shell);
  EXPECT_EQ(hud->operations(), std::vector<std::string>{"show"});
}

TEST(TogglePopoverWindow, HidesAVisibleOneAndPlacesShowsFocusesAHiddenOne) {
  FakeShell shell;
  auto main = shell.add_window("main", true);
  toggle_popover_window(shell);
  EXPECT_EQ(main->operations(), std::vector<std::string>{"hide"});
  toggle_popover_window(shell);
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"hide", "move 1546,446", "show", "focus"}));
}

TEST(TogglePopoverWindow, AnUnknownVisibilityCountsAsHidden) {
  FakeShell shell;
  auto main = shell.add_window("main", true);
  main->visibility_query_fails = true;
  toggle_popover_window(shell);
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"move 1546,446", "show", "focus"}));
}

TEST(OnMainWindowEvent, CloseHidesEvenWhenPinnedAndFocusLossRespectsThePin) {
  std::atomic<bool> pinned{true};
  FakeWindow main("main");
  platform::WindowEvent close{platform::WindowEventKind::close_requested};
  on_main_window_event(pinned, main, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_FALSE(main.visible());

  ASSERT_TRUE(main.show());
  platform::WindowEvent blur{platform::WindowEventKind::focus_lost};
  on_main_window_event(pinned, main, blur);
  EXPECT_TRUE(main.visible());
  pinned = false;
  EXPECT_TRUE(main.visible());  // unpinning alone does not hide it
  on_main_window_event(pinned, main, blur);
  EXPECT_FALSE(main.visible());

  ASSERT_TRUE(main.show());
  platform::WindowEvent focus{platform::WindowEventKind::focus_gained};
  on_main_window_event(pinned, main, focus);
  EXPECT_TRUE(main.visible());
}

TEST(OnMainWindowEvent, TheHudHidesOnCloseAndIgnoresFocusLoss) {
  std::atomic<bool> pinned{false};
  FakeWindow hud("hud");
  platform::WindowEvent blur{platform::WindowEventKind::focus_lost};
  on_main_window_event(pinned, hud, blur);
  EXPECT_TRUE(hud.visible());
  platform::WindowEvent close{platform::WindowEventKind::close_requested};
  on_main_window_event(pinned, hud, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_FALSE(hud.visible());
}

TEST(ScaledPixels, SaturatesAndDropsTheFraction) {
  EXPECT_EQ(scaled_pixels(1.25, 10.0), 12);
  EXPECT_EQ(scaled_pixels(1e300, 10.0), 2147483647);
  EXPECT_EQ(scaled_pixels(-1e300, 10.0), -2147483647 - 1);
  EXPECT_EQ(scaled_pixels(std::nan(""), 10.0), 0);
  EXPECT_EQ(scaled_pixels(-1.25, 10.0), -12);
}

}  // namespace
}  // namespace corvamote::app