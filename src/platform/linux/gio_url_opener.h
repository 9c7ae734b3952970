#pragma once
// Opens web addresses with the desktop's default handler through GIO (no
// shell). Only http and https are opened: the addresses come from pages and
// from the network, and any other scheme could start a local program or open
// a local file.

#include <memory>

#include "platform/desktop_facilities.h"

namespace corvamote::platform::linux {

std::unique_ptr<UrlOpener> make_gio_url_opener();

}  // namespace corvamote::platform::linux