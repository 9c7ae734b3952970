#pragma once
// How the program names itself to the desktop: its desktop entries, the tray
// item's Id and the program those entries start.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace corvamote::platform::linux {

struct DesktopIdentity {
  // File name, without ".desktop", of the launch-at-login entry; the tray
  // item's Id.
  std::string desktop_id = "corvamote";
  // File name, without ".desktop", of the URL-scheme handler entry that the
  // program writes for the user when no installed entry starts it (a build
  // folder, a copied binary). It is hidden from menus.
  std::string url_handler_id = "corvamote-url-handler";
  // File name, without ".desktop", of the launcher that an installation puts
  // in the desktop's data folders; it handles the URL schemes too. Empty: none
  // is looked for.
  std::string installed_entry_id{};
  std::string name = "Corvamote";
  std::string comment = "Bot-Free Meeting Recorder";
  // The program the entries start; empty: the running executable.
  std::filesystem::path executable{};
};

// The identity's executable, or the running one.
Result<std::filesystem::path> executable_of(const DesktopIdentity& identity);

}  // namespace corvamote::platform::linux