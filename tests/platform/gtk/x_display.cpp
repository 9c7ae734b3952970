/*
 * Acts on the X display as a client separate from the shell, which lets tests take the focus away
 * or ask a window to close. OtherWindow keeps one connection for its lifetime, while a close
 * request opens one for a single message.
 */
#include "x_display.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace corvamote::tests {

namespace {
Display* as_display(void* display) { return static_cast<Display*>(display); }
}  // namespace

OtherWindow::OtherWindow() : display_(XOpenDisplay(nullptr)) {
  auto* display = as_display(display_);
  window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  // Selected before mapping, because the server reports MapNotify to clients that have already
  // asked for it.
  XSelectInput(display, window_, StructureNotifyMask);
  XMapWindow(display, window_);
  XEvent event;
  // Waits until the window is mapped: the server rejects giving the focus to a window that is not
  // viewable.
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
}

OtherWindow::~OtherWindow() {
  XDestroyWindow(as_display(display_), window_);
  XCloseDisplay(as_display(display_));
}

void OtherWindow::take_focus() {
  XSetInputFocus(as_display(display_), window_, RevertToParent, CurrentTime);
  // Returns once the server has handled the request, so the focus change does not linger in the
  // output buffer.
  XSync(as_display(display_), False);
}

unsigned long x_window_id(void* gtk_window) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_window));
  return window ? gdk_x11_window_get_xid(window) : 0;
}

void send_close_request(unsigned long xid) {
  Display* display = XOpenDisplay(nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // here the shell.
  XSendEvent(display, xid, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace corvamote::tests
