#pragma once
// The command bodies that hand a request to the desktop: opening a web
// address, launch at login, the sound settings.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::app {

// Opens an http or https address in the default browser; any other kind of
// address is refused without opening anything.
Status open_external_url(platform::Shell& shell, const std::string& url);

// Whether the application starts at login; false when the question fails.
bool get_autostart_enabled(platform::Shell& shell);
// Registers or removes the start at login, then gives the registration as
// the desktop reports it (the requested value when that question fails).
Result<bool> set_autostart_enabled(platform::Shell& shell, bool enabled);

// The sound settings programs to try, each as its argument vector, for a
// session whose XDG_CURRENT_DESKTOP is `current_desktop` (a colon-separated
// list, any letter case): first those of the desktops it names, in its order
// (GNOME, KDE, XFCE, LXQt, Cinnamon, MATE), then the desktop-neutral mixers
// pavucontrol and pavucontrol-qt, then the other desktops' own.
std::vector<std::vector<std::string>> sound_settings_candidates(std::string_view current_desktop);

// Starts the first of the candidates for this session whose program is on
// PATH; when none is, the error names every program looked for.
Status open_microphone_settings(platform::Shell& shell);

}  // namespace corvamote::app