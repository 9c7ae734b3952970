#pragma once
// Tells a toplevel's focus loss to a keyboard grab (a global hotkey pressed,
// the window manager's window switcher) from the user moving to another
// window. GTK reports both alike; the X server names the cause in the focus
// event's mode, which this reads before GTK takes the event in.

#include <gtk/gtk.h>

#include <functional>

namespace corvamote::platform::gtk {

class GrabFocusWatch {
 public:
  // On the main thread. `left_while_grabbed` runs there when the focus moves
  // to another window while a grab lasts, which GTK does not report at all.
  GrabFocusWatch(GtkWidget* toplevel, std::function<void()> left_while_grabbed);
  ~GrabFocusWatch();
  GrabFocusWatch(const GrabFocusWatch&) = delete;
  GrabFocusWatch& operator=(const GrabFocusWatch&) = delete;

  // For the focus loss GTK reports now: whether a grab took the focus.
  bool taken_by_grab() const { return taken_by_grab_; }

 private:
  static GdkFilterReturn filter(GdkXEvent* event, GdkEvent*, gpointer self);

  GtkWidget* toplevel_;
  std::function<void()> left_while_grabbed_;
  int xinput_opcode_ = -1;
  bool filtering_ = false;
  bool taken_by_grab_ = false;
};

}  // namespace corvamote::platform::gtk
