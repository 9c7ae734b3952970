#pragma once
// What the window-shell tests do on the X display as another client would.

namespace corvamote::tests {

// A plain window of another client, mapped while it lives, to take the focus
// from the shell's windows.
class OtherWindow {
 public:
  OtherWindow();
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  void take_focus();

 private:
  void* display_;
  unsigned long window_;
};

// The X window of a realized GTK window (a GtkWindow*), else 0.
unsigned long x_window_id(void* gtk_window);

// What a window manager sends when the user closes a window (WM_DELETE_WINDOW).
void send_close_request(unsigned long xid);

}  // namespace corvamote::tests
