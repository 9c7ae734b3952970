// The GTK window shell with the test pages under Xvfb: windows and their flags,
// placement, the page API, events, the content-security policy, the navigation
// lock, the popover's hide rules, window dragging, the single instance, and
// the pages loaded again after their web process ends.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <thread>

#include "app/window_placement.h"
#include "shell_harness.h"
#include "x_display.h"

namespace corvamote::tests {
namespace {

using namespace std::chrono_literals;
using platform::WindowEventKind;

std::string evaluated(const std::string& label, const std::string& body) {
  auto result = evaluate(label, body);
  EXPECT_TRUE(result) << body << ": " << (result ? "" : result.error());
  return result ? *result : "";
}

std::string hex(unsigned long xid) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", xid);
  return text;
}

bool visible(const std::string& label) {
  auto result = harness().shell->window(label)->is_visible();
  return result && *result;
}

size_t count_window_events(const std::string& label, WindowEventKind kind) {
  std::lock_guard lock(harness().mutex);
  size_t count = 0;
  for (const auto& [l, k] : harness().window_events) count += (l == label && k == kind);
  return count;
}

// "Absolute upper-left X:  1546" and the like, from xwininfo.
std::map<std::string, std::string> window_info(unsigned long xid) {
  std::map<std::string, std::string> info;
  std::istringstream lines(run_command("xwininfo -id " + hex(xid)));
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto key = line.substr(0, colon);
    key.erase(0, key.find_first_not_of(' '));
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    info[key] = value;
  }
  return info;
}

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wait_for_pages()) << "the test pages did not load"; }
};

TEST_F(GtkShellTest, BothWindowsExistWithTheirSizesAndFlags) {
  auto& shell = *harness().shell;
  auto main = shell.window("main");
  auto hud = shell.window("hud");
  ASSERT_TRUE(main && hud);
  EXPECT_EQ(shell.window("other"), nullptr);
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(visible("hud"));
  auto main_size = main->outer_size();
  ASSERT_TRUE(main_size);
  EXPECT_EQ(main_size->width, 364u);
  EXPECT_EQ(main_size->height, 584u);

  // The HUD shows without taking the focus from the popover.
  ASSERT_TRUE(main->set_focus());
  ASSERT_TRUE(eventually([] { return count_window_events("main", WindowEventKind::focus_gained) > 0; }));
  ASSERT_TRUE(hud->show());
  ASSERT_TRUE(eventually([] { return x_window_of("hud") != 0 && window_info(x_window_of("hud"))["Map State"] == "IsViewable"; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(visible("main"));
  EXPECT_EQ(count_window_events("main", WindowEventKind::focus_lost), 0u);
  EXPECT_EQ(run_command("xdotool getwindowfocus"), std::to_string(x_window_of("main")) + "\n");

  struct Expected {
    std::string label, title;
    int width, height;
  };
  for (const auto& expected : {Expected{"main", "Corvamote", 364, 584}, Expected{"hud", "Corvamote Live Notes", 440, 56}}) {
    SCOPED_TRACE(expected.label);
    auto xid = x_window_of(expected.label);
    ASSERT_NE(xid, 0u);
    auto info = window_info(xid);
    EXPECT_EQ(info["Width"], std::to_string(expected.width));
    EXPECT_EQ(info["Height"], std::to_string(expected.height));
    EXPECT_EQ(info["Depth"], "32");  // RGBA visual: transparent parts show the desktop
    auto props = run_command("xprop -id " + hex(xid) + " WM_NAME _NET_WM_STATE _MOTIF_WM_HINTS WM_NORMAL_HINTS");
    EXPECT_NE(props.find("WM_NAME(STRING) = \"" + expected.title + "\""), std::string::npos) << props;
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
      EXPECT_NE(props.find(state), std::string::npos) << state << "\n" << props;
    // Motif hints: flags, functions, decorations = 0 (no frame, no title bar).
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
    // Not resizable: the minimum and the maximum size are the window's size.
    auto size = std::to_string(expected.width) + " by " + std::to_string(expected.height);
    EXPECT_NE(props.find("program specified minimum size: " + size), std::string::npos) << props;
    EXPECT_NE(props.find("program specified maximum size: " + size), std::string::npos) << props;
  }
}

// The WebKit web processes that this process started.
std::vector<long> web_processes() {
  std::vector<long> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0)
      found.push_back(std::stol(name));
  }
  return found;
}

TEST_F(GtkShellTest, BothPagesShareOneWebProcessAndEachSeesWhetherItsWindowIsShown) {
  EXPECT_EQ(web_processes().size(), 1u);

  // The pages pause their work while hidden: what they see must follow the window.
  auto hud = harness().shell->window("hud");
  auto state = [](const char* label) { return evaluated(label, "return document.visibilityState"); };
  EXPECT_EQ(state("main"), R"("visible")");
  EXPECT_EQ(state("hud"), R"("hidden")");
  ASSERT_TRUE(hud->show());
  EXPECT_TRUE(eventually([&] { return state("hud") == R"("visible")"; })) << state("hud");
  ASSERT_TRUE(hud->hide());
  EXPECT_TRUE(eventually([&] { return state("hud") == R"("hidden")"; })) << state("hud");
  ASSERT_TRUE(harness().shell->window("main")->hide());
  EXPECT_TRUE(eventually([&] { return state("main") == R"("hidden")"; })) << state("main");
  EXPECT_EQ(web_processes().size(), 1u);
}

// Kills the pages' web process and waits until another one runs them; gives
// it, or 0 when none came within the time. (WebKit ends its own process when
// a web process dies before it has reported its start, something the end of
// a running one never does: the pages are left to load first.)
long kill_web_process_and_wait_for_the_next(std::chrono::milliseconds timeout) {
  const auto before = web_processes();
  if (before.size() != 1 || kill(static_cast<pid_t>(before[0]), SIGKILL) != 0) return 0;
  long next = 0;
  eventually([&] {
    const auto now = web_processes();
    next = now.size() == 1 && now[0] != before[0] ? now[0] : 0;
    return next != 0;
  }, timeout);
  return next != 0 && wait_for_pages() ? next : 0;
}

// The web process ends (a crash, the out-of-memory killer): both pages load
// anew, in one new web process that they share, and the page API works again.
TEST_F(GtkShellTest, WhenTheWebProcessEndsBothPagesLoadAgainSharingANewOne) {
  for (const char* label : {"main", "hud"}) ASSERT_EQ(evaluated(label, "window.loadedBefore = true; return true"), "true");
  ASSERT_NE(kill_web_process_and_wait_for_the_next(20s), 0) << "no new web process";
  for (const char* label : {"main", "hud"}) {
    EXPECT_EQ(evaluated(label, "return window.loadedBefore === undefined"), "true") << label;
    EXPECT_EQ(evaluated(label, "return await corvamote.invoke('echo', {n: 1})"), R"({"args":{"n":1},"bytes":false})")
        << label;
  }
  EXPECT_EQ(web_processes().size(), 1u);
}

// A web process that ends again and again right away is not started without
// end: after three new ones within a minute, the fourth end is the last.
TEST_F(GtkShellTest, AWebProcessThatKeepsEndingIsLeftEnded) {
  for (int restart = 1; restart <= 3; ++restart) {
    ASSERT_NE(kill_web_process_and_wait_for_the_next(20s), 0) << "no new web process after end " << restart;
  }
  EXPECT_EQ(kill_web_process_and_wait_for_the_next(3s), 0) << "a fourth web process started";
  EXPECT_TRUE(web_processes().empty());
}

TEST_F(GtkShellTest, PopoverStandsInTheBottomRightCornerOfTheScreen) {
  auto root_info = run_command("xwininfo -root");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(root_info, match, std::regex(R"(Width: (\d+)[\s\S]*Height: (\d+))")));
  const int width = std::stoi(match[1]), height = std::stoi(match[2]);
  auto info = window_info(x_window_of("main"));
  // 10 pixels from the right and bottom edges of the work area, here the whole screen.
  EXPECT_EQ(info["Absolute upper-left X"], std::to_string(width - 364 - 10));
  EXPECT_EQ(info["Absolute upper-left Y"], std::to_string(height - 584 - 10));
  auto monitor = harness().shell->window("main")->primary_monitor();
  ASSERT_TRUE(monitor && *monitor);
  EXPECT_EQ((**monitor).work_area.width, static_cast<uint32_t>(width));
  EXPECT_EQ((**monitor).work_area.height, static_cast<uint32_t>(height));
  EXPECT_EQ((**monitor).scale_factor, 1.0);

  // A popover shown again goes back to its corner.
  auto main = harness().shell->window("main");
  ASSERT_TRUE(main->set_position(100, 120));
  EXPECT_TRUE(eventually([] { return window_info(x_window_of("main"))["Absolute upper-left X"] == "100"; }));
  ASSERT_TRUE(main->hide());
  app::toggle_popover_window(*harness().shell);
  EXPECT_TRUE(eventually([&] { return window_info(x_window_of("main"))["Absolute upper-left X"] == std::to_string(width - 374); }));
  EXPECT_TRUE(visible("main"));
}

TEST_F(GtkShellTest, InvokeResolvesWithTheResultAndRejectsWithTheErrorText) {
  struct Case {
    std::string call, expected;
  };
  const std::vector<Case> cases{
      {"corvamote.invoke('echo', {text: 'a \"b\" <c>', n: 1.5, list: [true, null]})",
       R"({"args":{"list":[true,null],"n":1.5,"text":"a \"b\" <c>"},"bytes":false})"},
      {"corvamote.invoke('echo')", R"({"args":{},"bytes":false})"},
      {"corvamote.invoke('echo', new Uint8Array([1, 2]))", R"({"args":{},"bytes":true})"},
      {"corvamote.invoke('later')", R"("from a worker thread")"},
      {"corvamote.invoke('query_windows')", "[364,584,true]"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluated("main", "return await " + c.call), c.expected) << c.call;

  const std::vector<Case> rejected{
      {"corvamote.invoke('fail', {})", R"("Nope: the \"fail\" command always fails.")"},
      {"corvamote.invoke('no_such_command')", R"("Command no_such_command not found")"},
      // Past the page API, straight to the channel: refused all the same.
      {"window.webkit.messageHandlers.corvamote.postMessage({kind: 'close'})",
       R"("Error: The window shell does not allow the call close.")"},
      {"corvamote.emit('not an event name', 1)", R"("Event names may only hold letters, digits and - / : _.")"},
      {"corvamote.invoke('echo', JSON.parse('['.repeat(5000) + ']'.repeat(5000)))",
       R"("The page sent a message nested more than 128 levels deep.")"},
      // Refused by the page API before it is sent, and by the shell unread.
      {"corvamote.invoke('echo', {text: 'x'.repeat(50 * 1024 * 1024)})",
       R"("The page sent a message larger than 1 MiB.")"},
      {"window.webkit.messageHandlers.corvamote.postMessage("
       "{kind: 'invoke', command: 'echo', args: {text: 'x'.repeat(2 * 1024 * 1024)}})",
       R"("Error: The page sent a message larger than 1 MiB.")"},
  };
  for (const auto& c : rejected) {
    auto error = evaluated("hud", "return await " + c.call + ".then(() => 'resolved', (e) => typeof e === 'string' ? e : 'Error: ' + e.message)");
    EXPECT_EQ(error, c.expected) << c.call;
  }
}

TEST_F(GtkShellTest, EventsReachBothPagesAndTheNativeListeners) {
  // Native to pages: the payload arrives as it was sent, whatever it holds.
  const std::string payload = R"({"text":"</script><b>\"quoted\"</b>'); alert(1); //","n":[1,null]})";
  ASSERT_TRUE(harness().shell->emit("test-event", payload));
  for (const char* label : {"main", "hud"}) {
    EXPECT_TRUE(eventually([&] { return evaluated(label, "return window.probe.events.length") == "1"; })) << label;
    EXPECT_EQ(evaluated(label, "return window.probe.events[0]"), R"({"event":"test-event","payload":)" + payload + "}")
        << label;
  }

  // Page to everyone: the HUD's emit reaches the popover's page and the native listener.
  EXPECT_EQ(evaluated("hud", "return await corvamote.emit('test-event', {from: 'hud'})"), "undefined");
  EXPECT_TRUE(eventually([] { return evaluated("main", "return window.probe.events.length") == "2"; }));
  EXPECT_EQ(evaluated("main", "return window.probe.events[1].payload"), R"({"from":"hud"})");
  EXPECT_TRUE(eventually([] {
    std::lock_guard lock(harness().mutex);
    return harness().page_events.size() == 2;
  }));
  {
    std::lock_guard lock(harness().mutex);
    EXPECT_EQ(harness().page_events, (std::vector<std::string>{payload, R"({"from":"hud"})"}));
  }

  // The function that listen() resolves to stops the listener.
  EXPECT_EQ(evaluated("main", R"(
    const seen = [];
    const stop = await corvamote.listen('other-event', (message) => seen.push(message.payload));
    window.seenOther = seen;
    window.stopOther = stop;
    return typeof stop)"), R"("function")");
  ASSERT_TRUE(harness().shell->emit("other-event", "1"));
  EXPECT_TRUE(eventually([] { return evaluated("main", "return window.seenOther") == "[1]"; }));
  evaluated("main", "window.stopOther(); return 0");
  ASSERT_TRUE(harness().shell->emit("other-event", "2"));
  ASSERT_TRUE(harness().shell->emit("test-event", "3"));
  EXPECT_TRUE(eventually([] { return evaluated("main", "return window.probe.events.length") == "3"; }));
  EXPECT_EQ(evaluated("main", "return window.seenOther"), "[1]");
}

TEST_F(GtkShellTest, AnEventToOneWindowReachesItsPageAloneAndNoNativeListener) {
  auto heard = std::make_shared<std::atomic<int>>(0);
  harness().shell->listen("to-one-event", [heard](const std::string&) { ++*heard; });
  for (const char* label : {"main", "hud"}) {
    EXPECT_EQ(evaluated(label, R"(
      window.seenToOne = [];
      await corvamote.listen('to-one-event', (message) => window.seenToOne.push(message.payload));
      return 0)"), "0");
  }
  const std::string payload = R"({"is_recording":true,"text":"</script>'\"","n":[1.5,null]})";
  ASSERT_TRUE(harness().shell->emit_to("hud", "to-one-event", payload));
  ASSERT_TRUE(harness().shell->emit_to("no-such-window", "to-one-event", "2"));
  ASSERT_TRUE(harness().shell->emit_to("main", "to-one-event", "3"));
  // Delivered in order: once the popover has its event, the strip has had its own.
  EXPECT_TRUE(eventually([] { return evaluated("main", "return window.seenToOne") == "[3]"; }));
  EXPECT_EQ(evaluated("hud", "return window.seenToOne"), "[" + payload + "]");
  EXPECT_EQ(*heard, 0);
}

TEST_F(GtkShellTest, ThePolicyBlocksInlineAndRemoteScripts) {
  std::atomic<int> requests{0};
  httplib::Server server;
  server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content("window.remoteRan = true;", "text/javascript");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string remote = "http://127.0.0.1:" + std::to_string(port) + "/remote.js";

  // The page's own scripts ran; its inline script did not.
  EXPECT_EQ(evaluated("main", "return window.probe.scripts"), R"(["i18n.js","app.js"])");
  EXPECT_EQ(evaluated("main", "return typeof window.inlineScriptRan"), R"("undefined")");
  EXPECT_NE(evaluated("main", "return JSON.stringify(window.probe.violations)").find("inline"), std::string::npos);

  EXPECT_EQ(evaluated("main", "const s = document.createElement('script'); s.src = '" + remote +
                                  "'; document.head.append(s); return await new Promise((done) => {"
                                  " s.onload = () => done('loaded'); s.onerror = () => done('blocked'); })"),
            R"("blocked")");
  EXPECT_EQ(evaluated("main", "return await fetch('" + remote + "').then(() => 'loaded', () => 'blocked')"),
            R"("blocked")");
  EXPECT_EQ(evaluated("main", "return typeof window.remoteRan"), R"("undefined")");
  EXPECT_NE(evaluated("main", "return JSON.stringify(window.probe.violations)").find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(requests.load(), 0);

  // The HUD's style with the served nonce applies; a style without it does not.
  EXPECT_EQ(evaluated("hud", "return getComputedStyle(document.body).color"), R"js("rgb(10, 20, 30)")js");
  server.stop();
  serving.join();
}

TEST_F(GtkShellTest, NavigationAwayFromTheApplicationIsRefused) {
  const std::vector<std::string> attempts{
      "location.href = 'http://127.0.0.1:9/elsewhere.html'",
      "location.href = 'corvamote://other/index.html'",
      "location.href = 'data:text/html,<p>elsewhere</p>'",
      "const a = document.createElement('a'); a.href = 'https://example.invalid/'; a.target = '_blank';"
      " document.body.append(a); a.click()",
  };
  for (const auto& attempt : attempts) {
    evaluated("main", attempt + "; return 0");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(evaluated("main", "return location.href"), R"("corvamote://app/index.html")") << attempt;
    EXPECT_EQ(evaluated("main", "return window.probe.scripts.length"), "2") << attempt;
  }
  EXPECT_EQ(evaluated("main", "return window.open('http://127.0.0.1:9/')"), "null");
  // A page outside the seven files does not exist.
  EXPECT_EQ(evaluated("main", "return await fetch('corvamote://app/secret.txt').then((r) => r.status, () => 'error')"),
            "404");
}

TEST_F(GtkShellTest, ACloseRequestHidesThePopoverAndTheApplicationRuns) {
  harness().popover_pinned = true;  // closing hides it even while pinned
  send_close_request(x_window_of("main"));
  EXPECT_TRUE(eventually([] { return !visible("main"); }));
  EXPECT_EQ(count_window_events("main", WindowEventKind::close_requested), 1u);
  ASSERT_NE(harness().shell->window("main"), nullptr);
  EXPECT_EQ(evaluated("main", "return await corvamote.invoke('echo', {alive: true})"),
            R"({"args":{"alive":true},"bytes":false})");
  // The page's own window.close() is a close request as well.
  ASSERT_TRUE(harness().shell->window("main")->show());
  evaluated("main", "window.close(); return 0");
  EXPECT_TRUE(eventually([] { return !visible("main"); }));
  EXPECT_EQ(count_window_events("main", WindowEventKind::close_requested), 2u);
}

TEST_F(GtkShellTest, AFocusLossHidesThePopoverUnlessPinned) {
  OtherWindow other;
  auto main = harness().shell->window("main");
  auto focus_popover = [&] {
    size_t before = count_window_events("main", WindowEventKind::focus_gained);
    ASSERT_TRUE(main->show());
    ASSERT_TRUE(main->set_focus());
    ASSERT_TRUE(eventually([&] { return count_window_events("main", WindowEventKind::focus_gained) > before; }));
  };

  harness().popover_pinned = true;
  focus_popover();
  other.take_focus();
  ASSERT_TRUE(eventually([] { return count_window_events("main", WindowEventKind::focus_lost) == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(visible("main"));

  harness().popover_pinned = false;
  focus_popover();
  other.take_focus();
  EXPECT_TRUE(eventually([] { return !visible("main"); }));
}

TEST_F(GtkShellTest, TheDragRegionMovesTheWindow) {
  // Shown, and kept shown whatever the focus does while the pointer drags.
  harness().popover_pinned = true;
  ASSERT_TRUE(eventually([] { return x_window_of("main") != 0 && window_info(x_window_of("main"))["Map State"] == "IsViewable"; }));
  auto before = window_info(x_window_of("main"));
  const int x = std::stoi(before["Absolute upper-left X"]), y = std::stoi(before["Absolute upper-left Y"]);
  // The header of the test page is the drag region; its children pass clicks to it.
  auto rect = evaluated("main", "const r = document.getElementById('drag-region').getBoundingClientRect();"
                                 " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(rect, match, std::regex(R"(\[(\d+),(\d+)\])")));
  const int grab_x = x + std::stoi(match[1]), grab_y = y + std::stoi(match[2]);
  int status = 0;
  run_command("xdotool mousemove " + std::to_string(grab_x) + " " + std::to_string(grab_y) + " sleep 0.1 mousedown 1 sleep 0.2 "
              "mousemove " + std::to_string(grab_x - 30) + " " + std::to_string(grab_y - 20) + " sleep 0.1 "
              "mousemove " + std::to_string(grab_x - 60) + " " + std::to_string(grab_y - 40) + " sleep 0.2 mouseup 1",
              &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(eventually([&] {
    auto after = window_info(x_window_of("main"));
    return after["Absolute upper-left X"] == std::to_string(x - 60) && after["Absolute upper-left Y"] == std::to_string(y - 40);
  })) << window_info(x_window_of("main"))["Absolute upper-left X"];
}

TEST_F(GtkShellTest, ASecondLaunchHandsItsLinkOrAShowRequestToTheRunningInstance) {
  const std::string link = "varidavezove://apple-callback?code=a%20b&state=x#frag";
  int status = -1;
  run_command("'" + harness().program + "' --second-launch " + harness().application_id + " '" + link +
                  "' https://example.invalid/other",
              &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(eventually([] {
    std::lock_guard lock(harness().mutex);
    return !harness().deep_links.empty();
  }));
  {
    std::lock_guard lock(harness().mutex);
    EXPECT_EQ(harness().deep_links, std::vector<std::string>{"[\"" + link + "\"]"});
  }

  // Without a link, the running instance shows its popover.
  ASSERT_TRUE(harness().shell->window("main")->hide());
  run_command("'" + harness().program + "' --second-launch " + harness().application_id, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(eventually([] { return visible("main"); }));
}

TEST_F(GtkShellTest, AFacilityThatCannotStartFailsTheRun) {
  int status = 0;
  auto output = run_command("'" + harness().program + "' --without-facility org.corvamote.ShellTest.nofacility", &status);
  EXPECT_EQ(status, 101);
  EXPECT_EQ(output, "setup did not run; global shortcuts are not available\n");
}

TEST_F(GtkShellTest, ScreenshotOfThePopover) {
  const char* folder = std::getenv("CORVAMOTE_ARTIFACTS_DIR");
  ASSERT_NE(folder, nullptr) << "CORVAMOTE_ARTIFACTS_DIR is not set";
  std::filesystem::create_directories(folder);
  const auto path = std::filesystem::path(folder) / "popover.png";
  std::filesystem::remove(path);
  evaluated("main", "document.getElementById('status').textContent = 'Screenshot of the test page'; return 0");
  // The web process paints a moment after the change: capture until the
  // picture is more than one flat colour.
  int status = -1;
  EXPECT_TRUE(eventually([&] {
    run_command("import -window " + hex(x_window_of("main")) + " '" + path.string() + "' 2>&1", &status);
    auto colours = run_command("identify -format '%k' '" + path.string() + "' 2>/dev/null");
    return status == 0 && !colours.empty() && std::stoi(colours) > 8;
  }));
  ASSERT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace corvamote::tests
