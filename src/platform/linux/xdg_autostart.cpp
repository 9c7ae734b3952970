/*
 * Turns launch at login on and off by writing or removing one desktop entry in the user's
 * autostart directory. The file itself is the only state: nothing is cached, so is_enabled also
 * sees changes made by other programs. All three operations find the file through entry_path,
 * which depends on the desktop id staying the same between runs.
 */
#include "platform/linux/xdg_autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/glib_util.h"
#include "platform/linux/xdg_dirs.h"

namespace corvamote::platform::linux {
namespace {

// GNOME's own switch for an autostart entry that stays on disk but is off.
constexpr const char* gnome_autostart_enabled = "X-GNOME-Autostart-enabled";

class XdgAutostart : public LaunchAtLogin {
 public:
  explicit XdgAutostart(DesktopIdentity identity) : identity_(std::move(identity)) {}

  Result<bool> is_enabled() override {
    const auto path = entry_path();
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
      // Either key can switch off an entry that exists: Hidden set to true, or the GNOME key set
      // to false. With neither present the entry is on.
      return !flag(file.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag(file.get(), gnome_autostart_enabled, true);
    }
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      g_clear_error(&error);
      return false;
    }
    return fail("Could not read the autostart entry " + path.string() + ": " + take_error(error));
  }

  Status enable() override {
    auto executable = executable_of(identity_);
    if (!executable) return fail(executable.error());
    DesktopEntry entry;
    entry.name = identity_.name;
    entry.comment = identity_.comment;
    entry.exec = exec_argument(executable->string());
    auto written = write_file_atomically(entry_path(), render_desktop_entry(entry));
    if (!written) return fail(written.error());
    return Status::success();
  }

  Status disable() override {
    const auto path = entry_path();
    // An entry that is already gone is what the caller wants, so it counts as success.
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
      // Saved first, since building the message may change errno.
      int err = errno;
      return fail("Could not remove the autostart entry " + path.string() + ": " + g_strerror(err));
    }
    return Status::success();
  }

 private:
  std::filesystem::path entry_path() const {
    return xdg_config_home() / "autostart" / (identity_.desktop_id + ".desktop");
  }

  // A value that is not a boolean is treated like a missing key.
  static bool flag(GKeyFile* file, const char* key, bool absent) {
    GError* error = nullptr;
    gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &error);
    if (error) {
      g_error_free(error);
      return absent;
    }
    return value;
  }

  DesktopIdentity identity_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> make_xdg_autostart(DesktopIdentity identity) {
  return std::make_unique<XdgAutostart>(std::move(identity));
}

}  // namespace corvamote::platform::linux
