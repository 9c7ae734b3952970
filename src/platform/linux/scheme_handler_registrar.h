#pragma once
// Makes the program the current user's handler of its URL schemes: a
// default-application line in the user's mimeapps.list naming a desktop entry
// that accepts x-scheme-handler/<scheme>, checked (and written only when it
// changes) at every start. The entry is the installed launcher when that
// starts this program; otherwise one the program writes for the user.

#include <memory>

#include "platform/desktop_facilities.h"
#include "platform/linux/desktop_identity.h"

namespace corvamote::platform::linux {

std::unique_ptr<SchemeRegistrar> make_scheme_handler_registrar(DesktopIdentity identity);

}  // namespace corvamote::platform::linux