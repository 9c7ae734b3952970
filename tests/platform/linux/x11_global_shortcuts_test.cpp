// Global shortcuts on the sandbox's X display, pressed through xdotool (XTEST)
// as a user would press them.

#include "platform/linux/x11_global_shortcuts.h"

#include <gtest/gtest.h>

#include "glib_test_support.h"

// Xlib defines Status as a macro, which would hide our Status type.
#include <X11/Xlib.h>
#undef Status

namespace corvamote::platform::linux {
namespace {

using corvamote::testing::run_loop_for;
using corvamote::testing::run_loop_until;
using corvamote::testing::run_program;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Another X client: it grabs a combination the way a second program would.
class OtherClient {
 public:
  // With a null name Xlib takes the display from the DISPLAY variable. The result is null when the
  // connection fails, which is why the destructor checks it and connected() exposes it.
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_) XCloseDisplay(display_);
  }
  // Grabs Ctrl+Shift+<key> with the given lock modifiers; false when the
  // server refused it.
  bool grab(const char* key, unsigned locks) {
    // The flag is static, so a refusal seen by an earlier grab, even of another client, would
    // otherwise still be set here.
    grab_failed_ = false;
    // A refused grab arrives as an X error event, and Xlib's default handler would end the test
    // process. The handler is a plain function pointer set for the whole process, so the lambda
    // can capture nothing and reports through the static flag.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      grab_failed_ = true;
      return 0;
    });
    // The server matches the modifier mask exactly: a grab with locks 0 does not cover the same
    // keys with Caps Lock on. Each lock variant is therefore a grab of its own, which can be
    // refused on its own.
    XGrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(key)), ControlMask | ShiftMask | locks,
             DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey only queues the request. Waiting for the server here brings its error in while the
    // handler above is still installed.
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !grab_failed_;
  }
  bool connected() const { return display_ != nullptr; }

 private:
  Display* display_;
  static inline bool grab_failed_ = false;
};

class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  // The handler holds a reference, so reports land directly in the fixture's vector that the test
  // compares.
  std::function<void(ShortcutState)> recorder(std::vector<ShortcutState>& into) {
    return [&into](ShortcutState state) { into.push_back(state); };
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    // ASSERT_EQ needs a void function and returns only from this helper; the calling test carries
    // on with the failure recorded.
    ASSERT_EQ(run_program(args), 0);
  }

  // Waits for the expected reports, then a little longer so that any extra
  // report would show.
  void settle(const std::vector<ShortcutState>& seen, size_t expected) {
    // A timeout is not checked here: it leaves too few reports, and the caller's comparison then
    // fails.
    run_loop_until([&] { return seen.size() >= expected; }, seconds(30));
    run_loop_for(milliseconds(300));
  }

  std::unique_ptr<GlobalShortcuts> shortcuts_ = make_x11_global_shortcuts();
  std::vector<ShortcutState> toggle_;
  std::vector<ShortcutState> mark_;
};

const std::vector<ShortcutState> press_and_release = {ShortcutState::pressed, ShortcutState::released};

TEST_F(X11GlobalShortcutsTest, AKeyStrokeReportsOnePressAndOneRelease) {
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  xdotool({"key", "ctrl+shift+r"});
  settle(toggle_, 2);
  EXPECT_EQ(toggle_, press_and_release);
}

TEST_F(X11GlobalShortcutsTest, AHeldCombinationReportsOnePressUntilItsRelease) {
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  xdotool({"keydown", "ctrl+shift+r"});
  // Long enough for the server's auto-repeat to send repeated presses.
  run_loop_for(milliseconds(1200));
  // The key is still down, so a repeat passed on as another press, or as a release and press pair,
  // would already show here.
  EXPECT_EQ(toggle_, std::vector<ShortcutState>{ShortcutState::pressed});
  xdotool({"keyup", "ctrl+shift+r"});
  settle(toggle_, 2);
  EXPECT_EQ(toggle_, press_and_release);
}

TEST_F(X11GlobalShortcutsTest, EachShortcutReportsToItsOwnHandler) {
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+M", recorder(mark_)).ok());
  xdotool({"key", "ctrl+shift+m"});
  settle(mark_, 2);
  EXPECT_EQ(mark_, press_and_release);
  EXPECT_TRUE(toggle_.empty());
}

TEST_F(X11GlobalShortcutsTest, OtherModifiersDoNotTrigger) {
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  // The two strokes miss the combination from both sides: the first lacks Shift, the second adds
  // Alt.
  xdotool({"key", "ctrl+r"});
  xdotool({"key", "ctrl+alt+shift+r"});
  // No report is expected, so there is no count to wait for and the loop runs for a fixed time.
  run_loop_for(milliseconds(300));
  EXPECT_TRUE(toggle_.empty());
}

TEST_F(X11GlobalShortcutsTest, WorksWithCapsLockOrNumLockOn) {
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    // Without this the Num_Lock round would start with the two reports of the Caps_Lock round, and
    // settle() would have its count at once.
    toggle_.clear();
    xdotool({"key", lock});
    xdotool({"key", "ctrl+shift+r"});
    settle(toggle_, 2);
    // A second press switches the lock off again, before the comparison, so the next round and
    // later tests start without it.
    xdotool({"key", lock});
    EXPECT_EQ(toggle_, press_and_release) << lock;
  }
}

TEST_F(X11GlobalShortcutsTest, ACombinationHeldByAnotherProgramFailsAndLeavesTheOthersWorking) {
  OtherClient other;
  ASSERT_TRUE(other.connected());
  // Only the variant without locks is taken, so the registration below meets a conflict on just
  // one of its variants and must still fail as a whole.
  ASSERT_TRUE(other.grab("m", 0));

  auto refused = shortcuts_->register_shortcut("Control+Shift+M", recorder(mark_));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("held by another program"), std::string::npos) << refused.error();
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());

  xdotool({"key", "ctrl+shift+r"});
  settle(toggle_, 2);
  EXPECT_EQ(toggle_, press_and_release);

  // The refused registration kept none of its lock variants: a third client
  // can take them.
  OtherClient third;
  // The first client holds neither lock variant, so a refusal here could only come from grabs that
  // the failed registration left behind.
  EXPECT_TRUE(third.grab("m", LockMask));
  EXPECT_TRUE(third.grab("m", Mod2Mask));
  EXPECT_TRUE(mark_.empty());
}

TEST_F(X11GlobalShortcutsTest, RefusesWhatCannotBeGrabbed) {
  const struct {
    const char* accelerator;
    const char* error;
  } cases[] = {
      {"Control+Shift+NoSuchKey", "Unknown key"},
      {"Hyper+R", "Unknown modifier"},
      {"Control+Shift", "no key"},
      {"", "Modifier+Key"},
  };
  for (const auto& c : cases) {
    auto status = shortcuts_->register_shortcut(c.accelerator, recorder(toggle_));
    ASSERT_FALSE(status.ok()) << c.accelerator;
    EXPECT_NE(status.error().find(c.error), std::string::npos) << c.accelerator << ": " << status.error();
  }
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  // The spelling differs from the registered one in case and in "ctrl" for "Control", so the
  // duplicate has to be recognised by its meaning and not its text.
  auto twice = shortcuts_->register_shortcut("ctrl+shift+r", recorder(mark_));
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().find("already registered"), std::string::npos) << twice.error();
}

TEST_F(X11GlobalShortcutsTest, GrabsEndWithTheObject) {
  ASSERT_TRUE(shortcuts_->register_shortcut("Control+Shift+R", recorder(toggle_)).ok());
  OtherClient other;
  // Shows that the grab is really held, without which the success after the reset would prove
  // nothing.
  EXPECT_FALSE(other.grab("r", 0));
  shortcuts_.reset();
  EXPECT_TRUE(other.grab("r", 0));
}

}  // namespace
}  // namespace corvamote::platform::linux
