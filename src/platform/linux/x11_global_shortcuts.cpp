#include "platform/linux/x11_global_shortcuts.h"

#include <glib.h>

#include <array>
#include <vector>

#include "platform/linux/accelerator.h"

// Xlib defines Status as a macro, which would hide our Status type.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status

namespace corvamote::platform::linux {
namespace {

// A grab only matches the exact modifier state, so each shortcut is grabbed
// once for every combination of Caps Lock and Num Lock.
constexpr std::array<unsigned, 4> lock_variants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned shortcut_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Xlib reports protocol errors to one process-wide handler, and only when the
// reply or a sync reaches the client. A trap installs ours around a request
// and a round trip, takes the errors of our connection and passes the rest on.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(display) {
    trapped_display_ = display;
    first_error_ = 0;
    previous_ = XSetErrorHandler(&handle);
  }
  ~XErrorTrap() { finish(); }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer every request so far; gives the first
  // error code it reported, 0 for none.
  int finish() {
    if (display_) {
      XSync(display_, False);
      XSetErrorHandler(previous_);
      trapped_display_ = nullptr;
      display_ = nullptr;
    }
    return first_error_;
  }

 private:
  static int handle(Display* display, XErrorEvent* event) {
    if (display == trapped_display_) {
      if (first_error_ == 0) first_error_ = event->error_code;
      return 0;
    }
    return previous_ ? previous_(display, event) : 0;
  }

  Display* display_;
  static inline Display* trapped_display_ = nullptr;
  static inline int first_error_ = 0;
  static inline XErrorHandler previous_ = nullptr;
};

class X11GlobalShortcuts;

struct DisplaySource {
  GSource source;
  GPollFD poll;
  X11GlobalShortcuts* owner;
};

class X11GlobalShortcuts : public GlobalShortcuts {
 public:
  ~X11GlobalShortcuts() override {
    if (!display_) return;
    {
      XErrorTrap trap(display_);
      for (const auto& binding : bindings_) ungrab(binding.keycode, binding.modifiers);
    }
    g_source_destroy(&source_->source);
    g_source_unref(&source_->source);
    XCloseDisplay(display_);
  }

  Status register_shortcut(const std::string& accelerator,
                           std::function<void(ShortcutState)> handler) override {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return fail(parsed.error());
    if (auto opened = open_display(); !opened) return opened;

    KeySym keysym = XStringToKeysym(parsed->key.c_str());
    if (keysym == NoSymbol) {
      return fail("Unknown key \"" + parsed->key + "\" in the shortcut \"" + accelerator + "\".");
    }
    KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) return fail("The key \"" + parsed->key + "\" is not on this keyboard.");
    unsigned modifiers = (parsed->control ? ControlMask : 0) | (parsed->shift ? ShiftMask : 0) |
                         (parsed->alt ? Mod1Mask : 0) | (parsed->super ? Mod4Mask : 0);
    for (const auto& binding : bindings_) {
      if (binding.keycode == keycode && binding.modifiers == modifiers) {
        return fail("The shortcut \"" + accelerator + "\" is already registered.");
      }
    }

    XErrorTrap trap(display_);
    for (unsigned lock : lock_variants) {
      XGrabKey(display_, keycode, modifiers | lock, DefaultRootWindow(display_), False, GrabModeAsync,
               GrabModeAsync);
    }
    if (int error = trap.finish(); error != 0) {
      XErrorTrap undo(display_);
      ungrab(keycode, modifiers);
      if (error == BadAccess) return fail("The shortcut \"" + accelerator + "\" is held by another program.");
      return fail("The shortcut \"" + accelerator + "\" could not be registered (X error " +
                  std::to_string(error) + ").");
    }
    bindings_.push_back(Binding{keycode, modifiers, std::move(handler)});
    return Status::success();
  }

  void read_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress || event.type == KeyRelease) handle_key(event.xkey);
    }
  }

 private:
  struct Binding {
    KeyCode keycode;
    unsigned modifiers;
    std::function<void(ShortcutState)> handler;
    // Between the first press and the release: the auto-repeat presses of a
    // held combination are not reported.
    bool held = false;
  };

  Status open_display() {
    if (display_) return Status::success();
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
      return fail(std::string("Global shortcuts need an X display, and \"") + XDisplayName(nullptr) +
                  "\" could not be opened.");
    }
    // Without this a held key sends a release before every repeated press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);

    static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
    source_ = reinterpret_cast<DisplaySource*>(g_source_new(&funcs, sizeof(DisplaySource)));
    source_->owner = this;
    source_->poll.fd = ConnectionNumber(display_);
    source_->poll.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    g_source_add_poll(&source_->source, &source_->poll);
    g_source_set_name(&source_->source, "X11 global shortcuts");
    g_source_attach(&source_->source, g_main_context_get_thread_default());
    return Status::success();
  }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    for (unsigned lock : lock_variants) XUngrabKey(display_, keycode, modifiers | lock, DefaultRootWindow(display_));
  }

  void handle_key(const XKeyEvent& key) {
    if (key.type == KeyPress) {
      const unsigned modifiers = key.state & shortcut_modifiers;
      for (auto& binding : bindings_) {
        if (binding.keycode != key.keycode || binding.modifiers != modifiers) continue;
        if (binding.held) return;
        binding.held = true;
        auto handler = binding.handler;
        handler(ShortcutState::pressed);
        return;
      }
      return;
    }
    // The modifiers may already be up when the key is released, and their own
    // releases reach us during the grab too: match the key alone.
    for (auto& binding : bindings_) {
      if (binding.keycode != key.keycode || !binding.held) continue;
      binding.held = false;
      auto handler = binding.handler;
      handler(ShortcutState::released);
      return;
    }
  }

  // Xlib may already hold read events in its queue, with nothing left on the
  // socket to wake the poll: look at the queue before sleeping.
  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return XEventsQueued(reinterpret_cast<DisplaySource*>(source)->owner->display_, QueuedAlready) > 0;
  }
  static gboolean check(GSource* source) {
    auto* self = reinterpret_cast<DisplaySource*>(source);
    return (self->poll.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0 ||
           XEventsQueued(self->owner->display_, QueuedAlready) > 0;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<DisplaySource*>(source)->owner->read_events();
    return G_SOURCE_CONTINUE;
  }

  Display* display_ = nullptr;
  DisplaySource* source_ = nullptr;
  std::vector<Binding> bindings_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts() { return std::make_unique<X11GlobalShortcuts>(); }

}  // namespace corvamote::platform::linux