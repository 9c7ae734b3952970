#pragma once
// Runs the application on GTK 3 and WebKitGTK: one instance per user session
// (a second launch hands its deep link, or a request to show the popover, to
// the running one and exits 0), the windows of the configuration with their
// pages, the facilities, and the main loop until the application exits.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_facilities.h"
#include "platform/shell_host.h"

namespace corvamote::platform::gtk {

struct GtkShellOptions {
  // The command line, program name first.
  std::vector<std::string> arguments;
  // The instance's name on the session bus; empty for the context's identifier.
  std::string application_id;
};

class GtkShellHost : public ShellHost {
 public:
  // The facilities are made when this process turns out to be the instance,
  // on the main thread, before the windows.
  GtkShellHost(std::function<DesktopFacilities()> make_facilities, GtkShellOptions options);
  ~GtkShellHost() override;

  // Before anything else of the program runs: when an instance is running
  // already, hands it this launch's links (or a request to show its popover)
  // and gives the exit status; otherwise this process becomes the instance
  // and gives nothing. Needs the options' application id.
  std::optional<int> hand_over_to_running_instance();

  Result<int> run(const ShellConfig& context, const std::vector<Facility>& facilities, ShellHooks hooks) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvamote::platform::gtk
