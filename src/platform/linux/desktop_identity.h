#pragma once
// How the program names itself to the desktop: its desktop entries, the tray
// item's Id and the program those entries start.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace corvamote::platform::linux_desktop {

struct DesktopIdentity {
  // File name, without ".desktop", of the launch-at-login entry; the tray
  // item's Id.
  std::string desktop_id = "corvamote";
  // File name, without ".desktop", of the URL-scheme handler entry. It is a
  // separate entry, hidden from menus, so that it never shadows a launcher
  // that a package installs under desktop_id.
  std::string url_handler_id = "corvamote-url-handler";
  std::string name = "Corvamote";
  std::string comment = "Bot-Free Meeting Recorder";
  // The program the entries start; empty: the running executable.
  std::filesystem::path executable;
};

// The identity's executable, or the running one.
Result<std::filesystem::path> executable_of(const DesktopIdentity& identity);

}  // namespace corvamote::platform::linux_desktop
