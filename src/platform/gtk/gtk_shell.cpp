#include "platform/gtk/gtk_shell.h"

#include <optional>

namespace corvamote::platform::gtk {

namespace {

// The page side of event delivery; the payload travels as an argument, never
// as script text.
constexpr const char* deliver_script =
    "if (typeof window.__corvamoteDeliver === 'function') window.__corvamoteDeliver(event, payload);";

Error stopped() { return fail("the window shell has stopped"); }

}  // namespace

GtkShell::GtkShell(MainThread main, DesktopFacilities& facilities, std::vector<std::string> deep_link_schemes,
                   std::function<void(int)> request_exit)
    : main_(std::move(main)),
      facilities_(facilities),
      deep_link_schemes_(std::move(deep_link_schemes)),
      request_exit_(std::move(request_exit)) {}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkShell::add_window(std::shared_ptr<GtkShellWindow> window) {
  std::lock_guard lock(mutex_);
  auto label = window->label();
  windows_[label] = std::move(window);
}

std::vector<std::shared_ptr<GtkShellWindow>> GtkShell::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<GtkShellWindow>> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

std::shared_ptr<GtkShellWindow> GtkShell::window_of(WebKitWebView* view) const {
  for (auto& window : windows()) {
    if (window->web_view() == view) return window;
  }
  return nullptr;
}

void GtkShell::destroy_windows() {
  decltype(windows_) windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
  }
  for (auto& [label, window] : windows) window->destroy();
}

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  std::vector<EventListener> native;
  {
    std::lock_guard lock(mutex_);
    auto [begin, end] = listeners_.equal_range(std::string(event));
    for (auto it = begin; it != end; ++it) native.push_back(it->second);
  }
  main_.post([this, event = std::string(event), payload_json] { deliver_to_pages(event, payload_json); });
  for (auto& listener : native) listener(payload_json);
  return {};
}

Status GtkShell::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  main_.post([this, label = std::string(window_label), event = std::string(event), payload_json] {
    std::shared_ptr<GtkShellWindow> window;
    {
      std::lock_guard lock(mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) window = it->second;
    }
    if (auto* view = window ? window->web_view() : nullptr) deliver_to_page(view, event, payload_json);
  });
  return {};
}

void GtkShell::deliver_to_pages(const std::string& event, const std::string& payload_json) {
  for (auto& window : windows()) {
    if (auto* view = window->web_view()) deliver_to_page(view, event, payload_json);
  }
}

void GtkShell::deliver_to_page(WebKitWebView* view, const std::string& event, const std::string& payload_json) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view, deliver_script, -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::listen(std::string event, EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), std::move(listener));
}

Status GtkShell::on_main_status(const std::function<Status()>& call) {
  std::optional<Status> status;
  if (!main_.run_and_wait([&] { status = call(); })) return stopped();
  return *status;
}

Status GtkShell::create_tray(TraySpec spec) {
  return on_main_status([&]() -> Status {
    if (!facilities_.tray) return fail("the tray is not available");
    return facilities_.tray->create(std::move(spec));
  });
}

Status GtkShell::register_shortcut(std::string accelerator, std::function<void(ShortcutState)> handler) {
  return on_main_status([&]() -> Status {
    if (!facilities_.shortcuts) return fail("global shortcuts are not available");
    return facilities_.shortcuts->register_shortcut(accelerator, std::move(handler));
  });
}

Status GtkShell::register_deep_link_schemes() {
  return on_main_status([&]() -> Status {
    if (!facilities_.schemes) return fail("deep links are not available");
    return facilities_.schemes->register_schemes(deep_link_schemes_);
  });
}

Result<bool> GtkShell::autostart_is_enabled() {
  std::optional<Result<bool>> result;
  if (!main_.run_and_wait([&] {
        result.emplace(facilities_.launch_at_login ? facilities_.launch_at_login->is_enabled()
                                                   : Result<bool>(fail("launch at login is not available")));
      }))
    return stopped();
  return std::move(*result);
}

Status GtkShell::autostart_enable() {
  return on_main_status([&]() -> Status {
    if (!facilities_.launch_at_login) return fail("launch at login is not available");
    return facilities_.launch_at_login->enable();
  });
}

Status GtkShell::autostart_disable() {
  return on_main_status([&]() -> Status {
    if (!facilities_.launch_at_login) return fail("launch at login is not available");
    return facilities_.launch_at_login->disable();
  });
}

Status GtkShell::open_url(const std::string& url) {
  return on_main_status([&]() -> Status {
    if (!facilities_.urls) return fail("opening URLs is not available");
    return facilities_.urls->open(url);
  });
}

Status GtkShell::launch_process(const std::vector<std::string>& argv) {
  return on_main_status([&]() -> Status {
    if (!facilities_.processes) return fail("starting programs is not available");
    return facilities_.processes->launch(argv);
  });
}

void GtkShell::exit(int status) { request_exit_(status); }

}  // namespace corvamote::platform::gtk
