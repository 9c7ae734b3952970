#include "platform/gtk/grab_focus_watch.h"

#include <gdk/gdkx.h>

#include <optional>

// Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#undef Status

namespace corvamote::platform::gtk {

namespace {

struct FocusLoss {
  Window window;
  int mode;
  int detail;
};

// GTK takes focus events through XInput 2 where the server has it, else as
// core events; both carry the mode and the detail.
std::optional<FocusLoss> focus_loss_of(const XEvent& event, int xinput_opcode) {
  if (event.type == FocusOut) return FocusLoss{event.xfocus.window, event.xfocus.mode, event.xfocus.detail};
  if (event.type == GenericEvent && event.xcookie.extension == xinput_opcode && event.xcookie.evtype == XI_FocusOut &&
      event.xcookie.data) {
    const auto* focus = static_cast<const XIFocusOutEvent*>(event.xcookie.data);
    return FocusLoss{focus->event, focus->mode, focus->detail};
  }
  return std::nullopt;
}

}  // namespace

GrabFocusWatch::GrabFocusWatch(GtkWidget* toplevel, std::function<void()> left_while_grabbed)
    : toplevel_(toplevel), left_while_grabbed_(std::move(left_while_grabbed)) {
  GdkDisplay* display = gtk_widget_get_display(toplevel_);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  int first_event = 0, first_error = 0;
  if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &xinput_opcode_, &first_event, &first_error))
    xinput_opcode_ = -1;
  gdk_window_add_filter(nullptr, &GrabFocusWatch::filter, this);
  filtering_ = true;
}

GrabFocusWatch::~GrabFocusWatch() {
  if (filtering_) gdk_window_remove_filter(nullptr, &GrabFocusWatch::filter, this);
}

GdkFilterReturn GrabFocusWatch::filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
  auto* self = static_cast<GrabFocusWatch*>(data);
  const auto out = focus_loss_of(*static_cast<const XEvent*>(raw), self->xinput_opcode_);
  GdkWindow* window = gtk_widget_get_window(self->toplevel_);
  // A move of the focus into a child of the window is no loss at all.
  if (!out || !window || out->window != GDK_WINDOW_XID(window) || out->detail == NotifyInferior)
    return GDK_FILTER_CONTINUE;
  // A key grab reports NotifyGrab (XInput 2: also its passive grab); the
  // focus comes back when it ends.
  self->taken_by_grab_ = out->mode == NotifyGrab || out->mode == XINotifyPassiveGrab;
  if (out->mode == NotifyWhileGrabbed) self->left_while_grabbed_();
  return GDK_FILTER_CONTINUE;
}

}  // namespace corvamote::platform::gtk
