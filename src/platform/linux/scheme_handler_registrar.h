#pragma once
// Makes the program the current user's handler of its URL schemes: a desktop
// entry that accepts x-scheme-handler/<scheme> and a default-application line
// in the user's mimeapps.list, written anew (and idempotently) at every start.

#include <memory>

#include "platform/desktop_facilities.h"
#include "platform/linux/desktop_identity.h"

namespace corvamote::platform::linux_desktop {

std::unique_ptr<SchemeRegistrar> make_scheme_handler_registrar(DesktopIdentity identity);

}  // namespace corvamote::platform::linux_desktop
