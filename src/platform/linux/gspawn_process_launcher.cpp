#include "platform/linux/gspawn_process_launcher.h"

#include <glib.h>
#include <signal.h>

#include "platform/linux/glib_util.h"

namespace corvamote::platform::linux {
namespace {

// In the child, before the program runs: it starts with no signal blocked,
// whatever the starting thread had blocked (the program's own end signals).
void unblock_all_signals(gpointer) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

class GSpawnProcessLauncher : public ProcessLauncher {
 public:
  Status launch(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv.front().empty()) return fail("No program to start.");
    std::vector<gchar*> args;
    for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, unblock_all_signals, nullptr, nullptr, &error)) {
      return fail(take_error(error));
    }
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<ProcessLauncher> make_gspawn_process_launcher() { return std::make_unique<GSpawnProcessLauncher>(); }

}  // namespace corvamote::platform::linux