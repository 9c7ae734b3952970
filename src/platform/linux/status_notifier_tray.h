#pragma once
// The tray icon as a StatusNotifierItem on the D-Bus session bus, with its
// menu exported through libdbusmenu. The host's Activate (left click) is
// reported as a left-button release, SecondaryActivate as a middle-button
// release and ContextMenu as a right-button release; the host shows the menu
// itself. The item registers with org.kde.StatusNotifierWatcher whenever a
// watcher appears and answers on the bus without one.

#include <memory>
#include <string>

#include "platform/desktop_facilities.h"

namespace corvamote::platform::linux {

// `item_id` and `title` are the item's Id and Title properties.
std::unique_ptr<TrayHost> make_status_notifier_tray(std::string item_id, std::string title);

}  // namespace corvamote::platform::linux