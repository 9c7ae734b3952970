#pragma once
// Global shortcuts through passive key grabs on the X root window. Events are
// read from the display connection inside the default GLib main context, so
// presses and releases arrive on the thread that runs it.

#include <memory>

#include "platform/desktop_facilities.h"

namespace corvamote::platform::linux {

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts();

}  // namespace corvamote::platform::linux