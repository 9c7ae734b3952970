#pragma once
// Runs the GTK window shell with the test pages in this process: the shell on
// the main thread, the GoogleTest cases on a thread of their own, which reach
// the windows through the shell and the pages through their web views.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/gtk/main_thread.h"
#include "platform/shell.h"
#include "support/eventually.h"

namespace corvamote::tests {

struct ShellHarness {
  platform::Shell* shell = nullptr;
  platform::gtk::MainThread main;
  std::atomic<bool> popover_pinned{false};
  std::string program;
  std::string application_id;

  std::mutex mutex;
  std::vector<std::pair<std::string, platform::WindowEventKind>> window_events;
  std::vector<std::string> deep_links;
  std::vector<std::string> page_events;
};

ShellHarness& harness();

// Runs an async function body in a page and gives its result as JSON text.
Result<std::string> evaluate(const std::string& label, const std::string& body,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Waits until both test pages have run their scripts and the popover's has painted.
bool wait_for_pages();
// The X window id of a window (0 while it has none).
unsigned long x_window_of(const std::string& label);
// Runs a command line and gives what it printed; the exit status goes to *status.
std::string run_command(const std::string& command, int* status = nullptr);
using testing::eventually;

}  // namespace corvamote::tests
