#pragma once
// The application handle on GTK: windows by label, events to every page and to
// native listeners or to one page, and the desktop facilities, each reached on
// the main thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop_facilities.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/main_thread.h"
#include "platform/shell.h"

namespace corvamote::platform::gtk {

class GtkShell : public Shell {
 public:
  GtkShell(MainThread main, DesktopFacilities& facilities, std::vector<std::string> deep_link_schemes,
           std::function<void(int)> request_exit);

  std::shared_ptr<Window> window(std::string_view label) override;
  Status emit(std::string_view event, std::string payload_json) override;
  Status emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override;
  void listen(std::string event, EventListener listener) override;
  Status create_tray(TraySpec spec) override;
  Status register_shortcut(std::string accelerator, std::function<void(ShortcutState)> handler) override;
  Status register_deep_link_schemes() override;
  Result<bool> autostart_is_enabled() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  Status open_url(const std::string& url) override;
  Status launch_process(const std::vector<std::string>& argv) override;
  void exit(int status) override;

  void add_window(std::shared_ptr<GtkShellWindow> window);
  std::vector<std::shared_ptr<GtkShellWindow>> windows() const;
  // Main thread: the window that holds this web view, or null.
  std::shared_ptr<GtkShellWindow> window_of(WebKitWebView* view) const;
  // Main thread, when the loop is over: destroys every window.
  void destroy_windows();

 private:
  // Runs a facility call on the main thread and gives its result.
  Status on_main_status(const std::function<Status()>& call);
  void deliver_to_pages(const std::string& event, const std::string& payload_json);
  static void deliver_to_page(WebKitWebView* view, const std::string& event, const std::string& payload_json);

  MainThread main_;
  DesktopFacilities& facilities_;
  std::vector<std::string> deep_link_schemes_;
  std::function<void(int)> request_exit_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::multimap<std::string, EventListener> listeners_;
};

}  // namespace corvamote::platform::gtk
