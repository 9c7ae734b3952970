// The program: the window shell on GTK and WebKitGTK with the Linux desktop
// facilities, PulseAudio capture, the process list from /proc and the user's
// keyring.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_shell_config.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/task_runner.h"
#include "platform/gtk/end_signals.h"
#include "platform/gtk/gtk_shell_host.h"
#include "platform/keyring/libsecret_keyring.h"
#include "platform/linux/desktop_facilities_linux.h"
#include "platform/procfs/procfs_process_list.h"
#include "platform/pulse/pulse_capture_backend.h"

namespace {

// A logout, Ctrl+C or a closed terminal from the first moment on ends the
// program the orderly way, once its loop runs. Held before any thread exists:
// this runs before main and before the libraries' own start-up code, some of
// which starts threads (WebKit's memory scavenger), so every thread inherits
// the block.
void hold_end_signals_from_the_start(int, char**, char**) { corvamote::platform::gtk::hold_end_signals(); }
[[gnu::used, gnu::section(".preinit_array")]] void (*hold_end_signals_entry)(int, char**, char**) =
    hold_end_signals_from_the_start;

}  // namespace

int main(int argc, char** argv) {
  using namespace corvamote;
  platform::gtk::GtkShellOptions options{std::vector<std::string>(argv, argv + argc), app::application_identifier};
  // An installation names its launcher after the application identifier.
  platform::gtk::GtkShellHost shell_host(
      [] { return platform::linux::make_desktop_facilities({.installed_entry_id = app::application_identifier}); },
      std::move(options));
  // A second launch hands its link (or a request to show the popover) to the
  // running instance and ends here, before anything is read.
  if (auto status = shell_host.hand_over_to_running_instance()) return *status;

  TaskRunner tasks;
  platform::pulse::PulseCaptureBackend capture;
  platform::procfs::ProcfsProcessList processes;
  app::Services services{tasks, system_clock(), build_settings(), capture, processes};
  app::Platform platform{shell_host, services};
  platform.keyring = std::make_shared<platform::keyring::LibsecretKeyring>();
  const int status = app::run(platform);
  // A task that outlived run()'s grace (an upload on a stalled network, a
  // sign-in waiting for the browser) still uses what this function owns: the
  // process ends without destroying any of it.
  if (!tasks.wait_idle_for(std::chrono::milliseconds(0))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
