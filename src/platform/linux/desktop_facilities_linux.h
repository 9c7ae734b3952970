#pragma once
// The Linux desktop services behind the shell: a StatusNotifierItem tray with
// a D-Bus menu, X11 key grabs for the global shortcuts, XDG desktop entries
// for the URL schemes and for launch at login, GIO for URLs and processes.
// Create them, and call them, on the thread that runs the default GLib main
// context (the GTK main thread): their callbacks are delivered there.

#include "platform/desktop_facilities.h"
#include "platform/linux/desktop_identity.h"

namespace corvamote::platform::linux {

DesktopFacilities make_desktop_facilities(DesktopIdentity identity = {});

}  // namespace corvamote::platform::linux