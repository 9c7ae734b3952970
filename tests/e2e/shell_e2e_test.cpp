// The application driven through WebKitWebDriver: its windows, the page API
// reaching the real command dispatcher, and the single instance.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_probe.h"
#include "page_commands.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string app = CORVAMOTE_AUTOMATION_APP;

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto driven = drive_app(app);
    ASSERT_TRUE(driven) << driven.error();
    driver = std::move(*driven);
  }

  json invoke(const std::string& command, const json& args) { return invoke_from_page(*driver, command, args); }

  std::unique_ptr<WebDriver> driver;
};

TEST_F(ShellEndToEnd, TheApplicationStartsWithItsPopoverInTheCornerAndTheHudHidden) {
  auto url = driver->current_url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "corvamote://app/index.html");
  auto rect = driver->window_rect();
  ASSERT_TRUE(rect) << rect.error();
  // The sandbox's screen is 1920 × 1080 and has no panel.
  EXPECT_EQ(*rect, json({{"x", 1920 - 364 - 10}, {"y", 1080 - 584 - 10}, {"width", 364}, {"height", 584}}));
  EXPECT_EQ(popover_map_state(), "IsViewable");

  auto handles = driver->window_handles();
  ASSERT_TRUE(handles);
  ASSERT_EQ(handles->size(), 2u);
  bool hud_found = false;
  for (const auto& handle : *handles) {
    ASSERT_TRUE(driver->switch_to_window(handle));
    if (*driver->current_url() != "corvamote://app/hud.html") continue;
    hud_found = true;
    auto hidden = driver->execute("return document.visibilityState");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, "hidden");
    // The HUD's inline style carries the nonce of this serving, so it applies.
    auto radius = driver->execute("return getComputedStyle(document.querySelector('.pill')).borderTopLeftRadius");
    ASSERT_TRUE(radius) << radius.error();
    EXPECT_EQ(*radius, "999px");
  }
  EXPECT_TRUE(hud_found);
}

TEST_F(ShellEndToEnd, ScreenshotOfThePopover) {
  const char* folder = std::getenv("CORVAMOTE_ARTIFACTS_DIR");
  ASSERT_NE(folder, nullptr);
  std::filesystem::create_directories(folder);
  const auto path = (std::filesystem::path(folder) / "app-popover.png").string();
  // Once the page has painted, the window shows more than one flat colour.
  ASSERT_TRUE(driver->execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))"));
  EXPECT_TRUE(eventually([&] {
    int status = 0;
    run_command("import -window " + popover_window_id() + " '" + path + "'", &status);
    auto colours = run_command("identify -format '%k' '" + path + "'", &status);
    return status == 0 && std::atoi(colours.c_str()) > 8;
  }));
}

TEST_F(ShellEndToEnd, ThePagesReachTheCommandDispatcher) {
  struct Case {
    std::string command;
    json args;
    json expected;
  };
  const std::vector<Case> cases{
      {"set_popover_pinned", {{"pinned", true}}, json::array({"ok", nullptr})},
      {"set_popover_pinned", {{"pinned", "yes"}},
       json::array({"error",
                    "invalid args `pinned` for command `set_popover_pinned`: invalid type: string \"yes\", expected a boolean"})},
      {"Set_popover_pinned", json::object(), json::array({"error", "Command Set_popover_pinned not found"})},
      {"hide_popover", json::object(), json::array({"ok", nullptr})},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command << " " << c.args;
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));
}

TEST_F(ShellEndToEnd, ASecondLaunchReachesTheRunningInstance) {
  ASSERT_TRUE(driver->execute(
      "window.links = []; window.corvamote.listen('deep-link://new-url', (e) => window.links.push(e.payload));"));
  int status = -1;
  const std::string link = "varidavezove://apple-callback?code=c0de&state=s#done";
  run_command("'" + app + "' '" + link + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(eventually([&] {
    auto links = driver->execute("return window.links");
    return links && *links == json::array({json::array({link})});
  }));

  // Without a link, a second launch shows the popover again.
  EXPECT_EQ(invoke("hide_popover", json::object()), json::array({"ok", nullptr}));
  ASSERT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));
  run_command("'" + app + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsViewable"; }));

  // A second driven run would leave its driver waiting: it refuses at once.
  auto started = std::chrono::steady_clock::now();
  auto output = run_command("'" + app + "' --automation", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("another instance is running"), std::string::npos) << output;
  // A net against a run that waits for ever, with room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

TEST_F(ShellEndToEnd, QuitEndsTheApplication) {
  ASSERT_EQ(popover_map_state(), "IsViewable");
  // The reply may not arrive: the process ends while answering.
  (void)driver->execute("window.corvamote.invoke('quit_app'); return true");
  EXPECT_TRUE(eventually([] { return popover_map_state() == "none"; }));
  (void)driver->delete_session();
}

}  // namespace
}  // namespace corvamote::testing
