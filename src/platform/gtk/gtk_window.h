#pragma once
// One window of the configuration: a GtkWindow holding the page's web view.
// Its operations may be called from any thread and are carried out on the
// main thread; its close and focus events go to the shell's window-event hook
// (a focus taken by a keyboard grab, such as a global hotkey, is no loss).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell_config.h"
#include "platform/gtk/grab_focus_watch.h"
#include "platform/gtk/main_thread.h"
#include "platform/shell.h"

namespace corvamote::platform::gtk {

class GtkShellWindow : public Window {
 public:
  using EventHook = std::function<void(Window&, WindowEvent&)>;

  // On the main thread. The window takes the (floating) web view.
  GtkShellWindow(const WindowConfig& config, WebKitWebView* view, MainThread main, EventHook on_event);
  // Destroys the GTK window when released on the main thread; elsewhere (a
  // task still holding it at exit) the window is left to the process's end.
  ~GtkShellWindow() override;

  std::string label() const override { return label_; }
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<PhysicalSize> outer_size() override;
  Result<bool> is_visible() override;
  Status set_position(int32_t x, int32_t y) override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;

  // Main thread only; null once GTK destroyed the window.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // A close request that did not come from the window manager (the page's
  // window.close()): the hook decides, as for the manager's.
  void request_close();
  // Main thread: destroys the GTK window now; later operations fail.
  void destroy();
  // Main thread: the window shows this (floating) web view instead of its
  // own, which is destroyed.
  void replace_view(WebKitWebView* view);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_hide(GtkWidget*, gpointer self);
  bool deliver(WindowEventKind kind);
  void show_view();

  // Runs an operation on the main thread; fails when the window or the main
  // loop is gone.
  Status on_main(const std::function<void()>& operation);

  std::string label_;
  MainThread main_;
  EventHook on_event_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool transparent_ = false;
  // A key grab's focus loss is not the user leaving the window.
  std::unique_ptr<GrabFocusWatch> grab_focus_;
  // Kept by the window's show and hide signals, so that any thread can read
  // them without waiting for the main thread: the recorder status is offered
  // several times a second to windows that may be hidden.
  std::atomic<bool> shown_{false};
  std::atomic<bool> gone_{false};
};

}  // namespace corvamote::platform::gtk
