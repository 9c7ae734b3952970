/*
 * Records what a program asks of its desktop shell and answers from values the test sets.
 * FakeShellHost::run() plays the start-up and then hands over to the test's script, which drives
 * the program through call() and request_end(). Windows, events and listeners are kept under
 * locks; the public switches and records of FakeShell are not, so threads that share them need an
 * order of their own.
 */
#include "platform/fake/fake_shell.h"

#include <future>

namespace corvamote::platform::fake {

FakeWindow::FakeWindow(std::string label, bool visible) : label_(std::move(label)), visible_(visible) {}

// The caller holds mutex_, so the log keeps the same order as the state changes.
void FakeWindow::log(std::string op) { operations_.push_back(std::move(op)); }

Result<std::optional<MonitorInfo>> FakeWindow::primary_monitor() {
  std::lock_guard lock(mutex_);
  // Only the outer optional means failure; an empty inner one is a successful answer that there is
  // no monitor.
  if (!monitor) return fail("no monitor information");
  return *monitor;
}

Result<PhysicalSize> FakeWindow::outer_size() {
  std::lock_guard lock(mutex_);
  if (!size) return fail("size unavailable");
  return *size;
}

Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (visibility_query_fails) return fail("visibility unavailable");
  return visible_;
}

Status FakeWindow::set_position(int32_t x, int32_t y) {
  std::lock_guard lock(mutex_);
  position_ = {x, y};
  log("move " + std::to_string(x) + "," + std::to_string(y));
  return {};
}

Status FakeWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  log("show");
  return {};
}

Status FakeWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  // Hiding drops the focus and show() does not give it back; that takes another set_focus().
  focused_ = false;
  log("hide");
  return {};
}

Status FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  focused_ = true;
  log("focus");
  return {};
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::optional<std::pair<int32_t, int32_t>> FakeWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

bool FakeWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::shared_ptr<Window> FakeShell::window(std::string_view label) { return fake_window(label); }

std::shared_ptr<FakeWindow> FakeShell::fake_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeWindow> FakeShell::add_window(std::string label, bool visible) {
  auto window = std::make_shared<FakeWindow>(label, visible);
  std::lock_guard lock(mutex_);
  // A label added again gets a new window; holders of the old pointer keep a window the shell no
  // longer finds.
  windows_[label] = window;
  return window;
}

Status FakeShell::emit(std::string_view event, std::string payload_json) {
  std::vector<EventListener> to_call;
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload_json});
    auto [begin, end] = listeners_.equal_range(std::string(event));
    for (auto it = begin; it != end; ++it) to_call.push_back(it->second);
  }
  // Waiters wake before the listeners run, so a finished wait_for_events() does not mean that they
  // have been called.
  event_added_.notify_all();
  // Runs on the emitting thread and without the lock, so a listener may itself call emit() or
  // listen(). A listener added meanwhile is not in the copied list and misses this event.
  for (auto& listener : to_call) listener(payload_json);
  return {};
}

// Only records the event: the listeners added with listen() are not called.
Status FakeShell::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::string(window_label)});
  }
  event_added_.notify_all();
  return {};
}

void FakeShell::listen(std::string event, EventListener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace(std::move(event), std::move(listener));
}

std::vector<EmittedEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeShell::wait_for_events(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts all events since the shell was made, so waiting for one more after three takes a count
  // of 4. Returns at once if they are already there.
  return event_added_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

Status FakeShell::create_tray(TraySpec spec) {
  if (tray_fails) return fail("tray icon could not be created");
  tray = std::move(spec);
  return {};
}

Status FakeShell::register_shortcut(std::string accelerator, std::function<void(ShortcutState)> handler) {
  // Noted before the check, so refused attempts are listed too. A repeated accelerator is accepted
  // and replaces the handler.
  shortcut_attempts.push_back(accelerator);
  if (shortcuts_held_elsewhere.count(accelerator)) return fail("shortcut already registered");
  shortcuts[accelerator] = std::move(handler);
  return {};
}

Status FakeShell::register_deep_link_schemes() {
  ++deep_link_registrations;
  if (deep_link_registration_fails) return fail("scheme registration refused");
  return {};
}

Result<bool> FakeShell::autostart_is_enabled() {
  if (autostart_query_fails) return fail("autostart query failed");
  return autostart_enabled;
}

Status FakeShell::autostart_enable() {
  if (autostart_change_fails) return fail("autostart entry could not be written");
  // When ignored, the call reports success but changes nothing; only autostart_is_enabled() shows
  // that.
  if (!autostart_change_ignored) autostart_enabled = true;
  return {};
}

Status FakeShell::autostart_disable() {
  if (autostart_change_fails) return fail("autostart entry could not be removed");
  if (!autostart_change_ignored) autostart_enabled = false;
  return {};
}

Status FakeShell::open_url(const std::string& url) {
  if (open_url_error) return fail(*open_url_error);
  // Recorded before the callback, which can already find the URL here; open_url() returns only
  // after the callback has.
  opened_urls.push_back(url);
  if (on_open_url) on_open_url(url);
  return {};
}

Status FakeShell::launch_process(const std::vector<std::string>& argv) {
  if (launch_error) return fail(*launch_error);
  launched.push_back(argv);
  return {};
}

// Only records the status, and the caller runs on. run() returns the last one recorded once the
// script ends, or 0 if there is none.
void FakeShell::exit(int status) { exit_status = status; }

Result<int> FakeShellHost::run(const ShellConfig& shell_config, const std::vector<Facility>& facilities,
                               ShellHooks run_hooks) {
  // Kept in the member first, because call() and request_end() reach the program through it.
  hooks = std::move(run_hooks);
  for (auto facility : facilities) {
    // The list keeps what came before the failure: if the second of three facilities fails, it
    // holds just the first, and no window is made.
    if (failing_facility && *failing_facility == facility) return fail("facility failed to initialise");
    initialised.push_back(facility);
  }
  if (window_creation_fails) return fail("failed to create a web view window");
  for (const auto& config : shell_config.windows) {
    shell.add_window(config.label, config.visible);
    created_windows.push_back(config.label);
  }
  // Set before the hook runs, so it is true even when setup fails; in that case the script does
  // not run.
  setup_ran = true;
  if (auto status = hooks.setup(shell); !status) return Error{status.error()};
  if (script) script(*this);
  return shell.exit_status.value_or(0);
}

CommandReply FakeShellHost::call(const std::string& command, const std::string& args_json) {
  std::promise<CommandReply> replied;
  auto future = replied.get_future();
  // Shared with the reply callback, so the reply may come after on_command() has returned, and
  // from another thread.
  auto promise = std::make_shared<std::promise<CommandReply>>(std::move(replied));
  CommandCall call{command, args_json, false, [promise](CommandReply reply) { promise->set_value(std::move(reply)); }};
  hooks.on_command(shell, std::move(call));
  // Waits without a limit, so a command that never replies hangs the test. A second reply would
  // make set_value() throw.
  return future.get();
}

void FakeShellHost::request_end() {
  if (hooks.on_end_requested) hooks.on_end_requested(shell);
}

}  // namespace corvamote::platform::fake
