#pragma once
// What the end-to-end tests look at from outside the application: commands'
// output, the popover's X window, and waiting for a condition.

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/result.h"
#include "support/eventually.h"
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

// Whether the test's session bus says that no process holds the program's
// name (a bus that does not answer says nothing).
bool no_instance_running();

// The process that holds the program's name on the test's session bus; 0
// without one.
pid_t instance_pid();

// Starts a driver, launches the automation build `app` under it, and waits
// until its main page has loaded with the page API.
Result<std::unique_ptr<WebDriver>> drive_app(const std::string& app);

// Starts a driver on the automation build already running as `pid` (one a
// driver launched) and waits until its main page has loaded with the page API.
Result<std::unique_ptr<WebDriver>> drive_running_app(pid_t pid);

}  // namespace corvamote::testing
