#include "platform/gtk/gtk_window.h"

#include <algorithm>

namespace corvamote::platform::gtk {

namespace {

int32_t physical(int logical, int scale) { return static_cast<int32_t>(int64_t{logical} * scale); }

}  // namespace

GtkShellWindow::GtkShellWindow(const WindowConfig& config, WebKitWebView* view, MainThread main, EventHook on_event)
    : label_(config.label), main_(main), on_event_(std::move(on_event)), transparent_(config.transparent) {
  auto* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = GTK_WINDOW(widget);
  g_object_ref_sink(widget);
  view_ = view;

  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_widget_set_size_request(widget, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorations);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
  // A window created hidden (the HUD) appears later without taking the focus
  // from whatever the user is doing; one created visible takes it at start.
  gtk_window_set_focus_on_map(window_, config.visible);
  if (config.transparent) {
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  show_view();

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(widget, "show", G_CALLBACK(on_show), this);
  g_signal_connect(widget, "hide", G_CALLBACK(on_hide), this);
  grab_focus_ = std::make_unique<GrabFocusWatch>(widget, [this] {
    main_.post([this] {
      if (window_) deliver(WindowEventKind::focus_lost);
    });
  });
}

GtkShellWindow::~GtkShellWindow() {
  if (main_.is_current()) destroy();
}

void GtkShellWindow::destroy() {
  if (!window_) return;
  gone_ = true;
  auto* window = window_;
  grab_focus_.reset();
  g_signal_handlers_disconnect_by_data(window, this);
  window_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(window));
  g_object_unref(window);
}

void GtkShellWindow::show_view() {
  if (transparent_) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

void GtkShellWindow::replace_view(WebKitWebView* view) {
  if (!window_) {
    g_object_unref(g_object_ref_sink(view));
    return;
  }
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = view;
  show_view();
}

bool GtkShellWindow::deliver(WindowEventKind kind) {
  WindowEvent event{kind};
  if (on_event_) on_event_(*this, event);
  return event.close_prevented;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<GtkShellWindow*>(self)->deliver(WindowEventKind::close_requested);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->deliver(WindowEventKind::focus_gained);
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  if (!window->grab_focus_->taken_by_grab()) window->deliver(WindowEventKind::focus_lost);
  return FALSE;
}

void GtkShellWindow::on_show(GtkWidget*, gpointer self) { static_cast<GtkShellWindow*>(self)->shown_ = true; }

void GtkShellWindow::on_hide(GtkWidget*, gpointer self) { static_cast<GtkShellWindow*>(self)->shown_ = false; }

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  window->gone_ = true;
  window->grab_focus_.reset();
  g_signal_handlers_disconnect_by_data(window->window_, window);
  g_object_unref(window->window_);
  window->window_ = nullptr;
  window->view_ = nullptr;
}

void GtkShellWindow::request_close() {
  if (window_ && !deliver(WindowEventKind::close_requested)) gtk_widget_destroy(GTK_WIDGET(window_));
}

Status GtkShellWindow::on_main(const std::function<void()>& operation) {
  bool present = false;
  bool ran = main_.run_and_wait([&] {
    if (!window_) return;
    present = true;
    operation();
  });
  if (!ran) return fail("the window shell has stopped");
  if (!present) return fail("the window " + label_ + " no longer exists");
  return {};
}

Result<std::optional<MonitorInfo>> GtkShellWindow::primary_monitor() {
  std::optional<MonitorInfo> info;
  auto status = on_main([&] {
    auto* display = gtk_widget_get_display(GTK_WIDGET(window_));
    auto* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    info = MonitorInfo{{physical(area.x, scale), physical(area.y, scale), static_cast<uint32_t>(physical(area.width, scale)),
                        static_cast<uint32_t>(physical(area.height, scale))},
                       static_cast<double>(scale)};
  });
  if (!status) return Error{status.error()};
  return info;
}

Result<PhysicalSize> GtkShellWindow::outer_size() {
  PhysicalSize size;
  auto status = on_main([&] {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    auto* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (gdk_window && gtk_widget_get_realized(GTK_WIDGET(window_))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      // Just after mapping, a window manager's frame may not have its size
      // yet and be smaller than the window it holds.
      width = std::max(width, frame.width);
      height = std::max(height, frame.height);
    }
    size = {static_cast<uint32_t>(physical(width, scale)), static_cast<uint32_t>(physical(height, scale))};
  });
  if (!status) return Error{status.error()};
  return size;
}

Result<bool> GtkShellWindow::is_visible() {
  if (gone_) return fail("the window " + label_ + " no longer exists");
  return shown_.load();
}

Status GtkShellWindow::set_position(int32_t x, int32_t y) {
  return on_main([&] {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gtk_window_move(window_, x / scale, y / scale);
  });
}

Status GtkShellWindow::show() {
  return on_main([&] { gtk_widget_show(GTK_WIDGET(window_)); });
}

Status GtkShellWindow::hide() {
  return on_main([&] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

Status GtkShellWindow::set_focus() {
  return on_main([&] { gtk_window_present(window_); });
}

}  // namespace corvamote::platform::gtk
