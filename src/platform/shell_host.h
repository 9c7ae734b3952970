#pragma once
// What start-up configures and runs: a backend that initialises the shell's
// facilities, creates the windows of the context, calls the setup step, then
// delivers window events and page commands until the application exits.

#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell_config.h"
#include "platform/shell.h"

namespace corvamote::platform {

enum class Facility { url_opener, notifications, deep_links, autostart, global_shortcuts };

struct CommandReply {
  bool ok = false;
  // The result as JSON text when ok, else the error text.
  std::string body;
};

// One call of a page command, as the shell delivers it.
struct CommandCall {
  std::string command;
  // The arguments object as JSON text ("{}" for a call without arguments).
  std::string args_json = "{}";
  // Set when the call carried raw bytes instead of a JSON object.
  bool bytes_payload = false;
  // Sends the reply to the calling page; callable once, from any thread.
  std::function<void(CommandReply)> reply;
};

struct ShellHooks {
  std::function<void(Window&, WindowEvent&)> on_window_event;
  std::function<Status(Shell&)> setup;
  std::function<void(Shell&, CommandCall)> on_command;
  // The desktop asks the application to end: a logout's SIGTERM, SIGINT or
  // SIGHUP. On the main thread; without a hook the event loop just ends.
  std::function<void(Shell&)> on_end_requested;
  // The program was started again while it runs, without links to hand
  // over. On the main thread; without a hook nothing happens.
  std::function<void(Shell&)> on_second_launch;
  // Links of the context's deep-link schemes the desktop opened the program
  // with, as a JSON array of URL strings. On the main thread; without a hook
  // they are dropped.
  std::function<void(Shell&, const std::string& urls_json)> on_deep_links;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Runs the application. Gives the exit status that was asked for, or an
  // error when a facility, a window or the setup step fails.
  virtual Result<int> run(const ShellConfig& shell_config, const std::vector<Facility>& facilities,
                          ShellHooks hooks) = 0;
};

}  // namespace corvamote::platform
