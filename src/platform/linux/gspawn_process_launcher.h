#pragma once
// Starts programs from an argument vector with g_spawn_async: the program is
// looked up in PATH, never run through a shell, started with no signal
// blocked whatever the calling thread blocks, and not waited for (GLib reaps
// it).

#include <memory>

#include "platform/desktop_facilities.h"

namespace corvamote::platform::linux {

std::unique_ptr<ProcessLauncher> make_gspawn_process_launcher();

}  // namespace corvamote::platform::linux