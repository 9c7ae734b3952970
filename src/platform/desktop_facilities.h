#pragma once
// The desktop services the window shell hands its tray, shortcut, deep-link,
// launch-at-login, URL and process requests to. Each has a Linux backend; the
// shell calls them on its main thread, and their callbacks (menu item, icon
// click, shortcut press) arrive on the main thread too.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::platform {

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Builds the icon with its menu and handlers; it lives until the process ends.
  virtual Status create(TraySpec spec) = 0;
};

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Accelerator texts such as "Control+Shift+R". A combination held down
  // reports one press; a failure (held by another program) is an error.
  virtual Status register_shortcut(const std::string& accelerator, std::function<void(ShortcutState)> handler) = 0;
};

class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  // Makes this program the current user's handler of the URL schemes.
  virtual Status register_schemes(const std::vector<std::string>& schemes) = 0;
};

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open(const std::string& url) = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts a program from an argument vector, without a shell and without waiting.
  virtual Status launch(const std::vector<std::string>& argv) = 0;
};

struct DesktopFacilities {
  std::unique_ptr<TrayHost> tray;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<SchemeRegistrar> schemes;
  std::unique_ptr<LaunchAtLogin> launch_at_login;
  std::unique_ptr<UrlOpener> urls;
  std::unique_ptr<ProcessLauncher> processes;
};

}  // namespace corvamote::platform
