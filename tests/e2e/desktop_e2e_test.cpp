// The application with its desktop facilities: the tray icon as a tray host
// drives it over D-Bus, the hotkeys pressed on the X display, and deep links
// opened by a second launch and by the desktop's own URL handling.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop_probe.h"
#include "webdriver_client.h"

namespace corvamote::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string app = CORVAMOTE_AUTOMATION_APP;
const std::string item_prefix = "org.kde.StatusNotifierItem-";

std::string bus_call(const std::string& arguments, int* status = nullptr) {
  return run_command("gdbus call --session " + arguments, status);
}

// The tray items' bus names, from the bus's list of names.
std::vector<std::string> tray_items() {
  auto names = bus_call("-d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames");
  std::vector<std::string> items;
  for (size_t at = 0; (at = names.find(item_prefix, at)) != std::string::npos;) {
    size_t end = names.find('\'', at);
    items.push_back(names.substr(at, end - at));
    at = end;
  }
  return items;
}

// What a tray host does: a method of the item, or a click on a menu item
// (ids 1 to 4 are the menu's four items in their order).
int call_item(const std::string& item, const std::string& method) {
  int status = -1;
  bus_call("-d " + item + " -o /StatusNotifierItem -m org.kde.StatusNotifierItem." + method + " 0 0", &status);
  return status;
}
int click_menu_item(const std::string& item, int id) {
  int status = -1;
  bus_call("-d " + item + " -o /MenuBar -m com.canonical.dbusmenu.Event -- " + std::to_string(id) +
               " clicked '<0>' 0",
           &status);
  return status;
}

// The application started as the desktop starts it, without a driver.
class DesktopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually(no_instance_running)) << "an earlier instance is still running";
    pid_t parent = getpid();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      execl(app.c_str(), app.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    item_ = item_prefix + std::to_string(pid_) + "-1";
    ASSERT_TRUE(eventually([&] {
      auto items = tray_items();
      return std::find(items.begin(), items.end(), item_) != items.end();
    }, 60s)) << "no tray item " << item_;
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The exit status once the process has ended, -1 while it runs.
  int exit_status(std::chrono::milliseconds timeout) {
    int status = -1;
    bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = 0;
  std::string item_;
};

TEST_F(DesktopEndToEnd, TheTraysQuitItemEndsTheProcessWithStatusZero) {
  EXPECT_EQ(click_menu_item(item_, 4), 0) << "the click is answered before the process ends";
  EXPECT_EQ(exit_status(60s), 0);
}

TEST_F(DesktopEndToEnd, ALeftClickOnTheIconTogglesThePopoverAndARightClickLeavesIt) {
  ASSERT_TRUE(eventually([] { return popover_map_state() == "IsViewable"; }, 60s));
  ASSERT_EQ(call_item(item_, "Activate"), 0);
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsUnMapped"; }));

  // The host shows the menu on a right click; the popover stays as it is.
  ASSERT_EQ(call_item(item_, "ContextMenu"), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(popover_map_state(), "IsUnMapped");

  ASSERT_EQ(call_item(item_, "Activate"), 0);
  EXPECT_TRUE(eventually([] { return popover_map_state() == "IsViewable"; }));
}

// The application driven through WebKitWebDriver, so that what reaches the
// page can be seen.
class DrivenDesktopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually(no_instance_running)) << "an earlier instance is still running";
    auto driven = drive_app(app);
    ASSERT_TRUE(driven) << driven.error();
    driver = std::move(*driven);
    ASSERT_TRUE(eventually([&] { return tray_items().size() == 1; }, 60s));
    item = tray_items().front();
  }

  // Records every event of these names that reaches the page, as
  // [name, payload].
  void record(const std::vector<std::string>& names) {
    auto done = driver->execute(
        "window.seen = [];"
        "for (const name of arguments[0])"
        "  window.corvamote.listen(name, (e) => window.seen.push([e.event, e.payload]));"
        "return true;",
        json::array({names}));
    ASSERT_TRUE(done) << done.error();
  }
  json seen() {
    auto events = driver->execute("return window.seen");
    return events ? *events : json();
  }
  bool seen_count(size_t count) {
    auto events = seen();
    return events.is_array() && events.size() >= count;
  }

  std::unique_ptr<WebDriver> driver;
  std::string item;
};

TEST_F(DrivenDesktopEndToEnd, HotkeysAndTrayItemsReachThePage) {
  record({"hotkey-toggle-recording", "hotkey-mark-highlight", "tray-check-updates"});

  ASSERT_EQ(run_command("xdotool key ctrl+shift+r").find("rror"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return seen_count(1); }));
  // Held down for a second, the combination still gives one event.
  run_command("xdotool keydown ctrl+shift+m; sleep 1; xdotool keyup ctrl+shift+m");
  ASSERT_TRUE(eventually([&] { return seen_count(2); }));
  ASSERT_EQ(click_menu_item(item, 2), 0);
  ASSERT_TRUE(eventually([&] { return seen_count(3); }));
  ASSERT_EQ(click_menu_item(item, 3), 0);
  ASSERT_TRUE(eventually([&] { return seen_count(4); }));
  std::this_thread::sleep_for(300ms);

  EXPECT_EQ(seen(), json::array({
                        json::array({"hotkey-toggle-recording", nullptr}),
                        json::array({"hotkey-mark-highlight", nullptr}),
                        json::array({"hotkey-toggle-recording", nullptr}),
                        json::array({"tray-check-updates", nullptr}),
                    }));
}

TEST_F(DrivenDesktopEndToEnd, AppleCallbackLinksReachTheRunningInstance) {
  record({"deep-link://new-url", "auth-error"});

  // A second launch with the link, as the desktop starts the registered handler.
  const std::string launched = "varidavezove://apple-callback#state=x";
  int status = -1;
  run_command("'" + app + "' '" + launched + "'", &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(eventually([&] { return seen_count(2); }));

  // The same through the desktop's URL handling: the scheme registration the
  // instance made at start-up names this program.
  const std::string opened = "varidavezove://apple-callback#state=y";
  run_command("gio open '" + opened + "'", &status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(eventually([&] { return seen_count(4); }, 60s));

  // Neither link belongs to a sign-in this instance began.
  EXPECT_EQ(seen(), json::array({
                        json::array({"deep-link://new-url", json::array({launched})}),
                        json::array({"auth-error", "No active Apple sign-in attempt"}),
                        json::array({"deep-link://new-url", json::array({opened})}),
                        json::array({"auth-error", "No active Apple sign-in attempt"}),
                    }));
}

}  // namespace
}  // namespace corvamote::testing
