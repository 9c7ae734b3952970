#pragma once
// An in-memory shell for tests: windows with scripted monitors and sizes, a
// log of every operation, recorded events, and switches that make an
// operation fail.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/shell_host.h"

namespace corvamote::platform::fake {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label, bool visible = true);

  std::string label() const override { return label_; }
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<PhysicalSize> outer_size() override;
  Result<bool> is_visible() override;
  Status set_position(int32_t x, int32_t y) override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;

  // Scripted answers; an empty optional makes the query fail.
  std::optional<std::optional<MonitorInfo>> monitor = std::optional<MonitorInfo>(MonitorInfo{{0, 0, 1920, 1040}, 1.0});
  std::optional<PhysicalSize> size = PhysicalSize{364, 584};
  bool visibility_query_fails = false;

  bool visible() const;
  std::optional<std::pair<int32_t, int32_t>> position() const;
  bool focused() const;
  // Operations in the order they happened: "show", "hide", "focus", "move x,y".
  std::vector<std::string> operations() const;

 private:
  void log(std::string op);

  std::string label_;
  mutable std::mutex mutex_;
  bool visible_;
  bool focused_ = false;
  std::optional<std::pair<int32_t, int32_t>> position_;
  std::vector<std::string> operations_;
};

struct EmittedEvent {
  std::string name;
  std::string payload_json;
  // The one window it went to; empty for an event to every window.
  std::string window = {};
};

class FakeShell : public Shell {
 public:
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

  std::shared_ptr<FakeWindow> add_window(std::string label, bool visible = true);
  std::shared_ptr<FakeWindow> fake_window(std::string_view label);

  std::vector<EmittedEvent> events() const;
  // Waits until at least `count` events were emitted; false on time-out.
  bool wait_for_events(size_t count, std::chrono::milliseconds timeout);

  // Switches that make operations fail.
  bool tray_fails = false;
  bool deep_link_registration_fails = false;
  std::set<std::string> shortcuts_held_elsewhere;
  bool autostart_query_fails = false;
  bool autostart_change_fails = false;
  bool autostart_change_ignored = false;
  std::optional<std::string> open_url_error;
  std::optional<std::string> launch_error;
  // Plays the browser: called with every URL that open_url accepts, on the
  // caller's thread.
  std::function<void(const std::string& url)> on_open_url;

  // What happened.
  std::optional<TraySpec> tray;
  std::map<std::string, std::function<void(ShortcutState)>> shortcuts;
  std::vector<std::string> shortcut_attempts;
  int deep_link_registrations = 0;
  bool autostart_enabled = false;
  std::vector<std::string> opened_urls;
  std::vector<std::vector<std::string>> launched;
  std::optional<int> exit_status;

 private:
  mutable std::mutex mutex_;
  std::condition_variable event_added_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  std::multimap<std::string, EventListener> listeners_;
};

// Runs the start-up sequence the way a real shell does, against a FakeShell:
// facilities in order, the windows of the context, the setup step, then a
// test script in place of the event loop.
class FakeShellHost : public ShellHost {
 public:
  Result<int> run(const ShellConfig& shell_config, const std::vector<Facility>& facilities, ShellHooks hooks) override;

  FakeShell shell;
  // A facility that fails to initialise.
  std::optional<Facility> failing_facility;
  bool window_creation_fails = false;
  // What the "event loop" does once setup has run.
  std::function<void(FakeShellHost&)> script;

  std::vector<Facility> initialised;
  std::vector<std::string> created_windows;
  bool setup_ran = false;
  ShellHooks hooks;

  // Delivers a page command as the real shell would and waits for its reply.
  CommandReply call(const std::string& command, const std::string& args_json = "{}");
  // What a termination signal does in the real shell.
  void request_end();
};

}  // namespace corvamote::platform::fake