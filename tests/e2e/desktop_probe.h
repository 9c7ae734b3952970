#pragma once
// What the end-to-end tests look at from outside the application: commands'
// output, the popover's X window, and waiting for a condition.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/result.h"
#include "webdriver_client.h"

namespace corvamote::testing {

// Runs a shell command; gives its output (standard error included) and, in
// `status`, its exit status.
std::string run_command(const std::string& command, int* status = nullptr);

// The popover's X window: the window titled "Corvamote" that is 364 pixels
// wide; empty without one.
std::string popover_window_id();

// "IsViewable" or "IsUnMapped" for the popover, "none" without one.
std::string popover_map_state();

// Whether the program holds its name on the test's session bus.
bool instance_running();

// The process that holds the program's name on the test's session bus; 0
// without one.
pid_t instance_pid();

// Polls until the condition holds. The time-out is a net against a hang, wide
// enough for a machine that other work keeps busy; a condition that holds
// returns at once.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// Starts a driver, launches the automation build `app` under it, and waits
// until its main page has loaded with the page API.
Result<std::unique_ptr<WebDriver>> drive_app(const std::string& app);

// Starts a driver on the automation build already running as `pid` (one a
// driver launched) and waits until its main page has loaded with the page API.
Result<std::unique_ptr<WebDriver>> drive_running_app(pid_t pid);

}  // namespace corvamote::testing
