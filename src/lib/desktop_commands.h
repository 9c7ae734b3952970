#pragma once
// The command bodies that hand a request to the desktop: opening a web
// address, launch at login, the sound settings.

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace corvamote {

// Opens an http or https address in the default browser; any other kind of
// address is refused without opening anything.
Status open_external_url(platform::Shell& shell, const std::string& url);

// Whether the application starts at login; false when the question fails.
bool get_autostart_enabled(platform::Shell& shell);
// Registers or removes the start at login, then gives the registration as
// the desktop reports it (the requested value when that question fails).
Result<bool> set_autostart_enabled(platform::Shell& shell, bool enabled);

// Starts the desktop's sound settings, the first of these found on PATH:
// `gnome-control-center sound`, `pavucontrol`.
Status open_microphone_settings(platform::Shell& shell);

}  // namespace corvamote
