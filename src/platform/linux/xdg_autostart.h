#pragma once
// Launch at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<desktop id>.desktop, that starts the program
// without arguments.

#include <memory>

#include "platform/desktop_facilities.h"
#include "platform/linux/desktop_identity.h"

namespace corvamote::platform::linux {

std::unique_ptr<LaunchAtLogin> make_xdg_autostart(DesktopIdentity identity);

}  // namespace corvamote::platform::linux