#include "platform/linux/scheme_handler_registrar.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <system_error>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/glib_util.h"
#include "platform/linux/xdg_dirs.h"

namespace corvamote::platform::linux {
namespace {

constexpr const char* default_applications = "Default Applications";

// Sets our entry as the default for each scheme and keeps every other line,
// comments included. A file that does not parse is left alone: rewriting it
// would lose the user's other associations.
Status set_default_handlers(const std::filesystem::path& mimeapps, const std::string& entry_file,
                            const std::vector<std::string>& mime_types) {
  // A missing file reads as an empty one.
  std::string before;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (g_file_get_contents(mimeapps.c_str(), &contents, &length, &error)) {
    before.assign(contents, length);
    g_free(contents);
  } else if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    g_clear_error(&error);
  } else {
    return fail("Could not read " + mimeapps.string() + ": " + take_error(error));
  }

  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), before.data(), before.size(),
                                 GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error)) {
    return fail("Could not read " + mimeapps.string() + ": " + take_error(error));
  }
  const char* handler[] = {entry_file.c_str()};
  for (const auto& type : mime_types) {
    g_key_file_set_string_list(file.get(), default_applications, type.c_str(), handler, 1);
  }
  const std::string after = key_file_text(file.get());
  if (after == before) return Status::success();
  return replace_file_atomically(mimeapps, after);
}

// Refreshes the folder's MIME cache where the tool is installed; GIO reads
// the entries without it, so its absence or failure changes nothing.
void update_desktop_database(const std::filesystem::path& applications) {
  gchar* tool = g_find_program_in_path("update-desktop-database");
  if (!tool) return;
  std::string folder = applications.string();
  gchar* argv[] = {tool, const_cast<gchar*>("-q"), const_cast<gchar*>(folder.c_str()), nullptr};
  g_spawn_sync(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(tool);
}

// The program an entry's Exec line starts, found on PATH as the launcher
// finds it; empty when the line does not parse or the program is absent.
std::filesystem::path exec_program(GKeyFile* file) {
  gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  if (!exec) return {};
  gchar** argv = nullptr;
  const bool parsed = g_shell_parse_argv(exec, nullptr, &argv, nullptr);
  g_free(exec);
  if (!parsed) return {};
  std::filesystem::path program;
  if (gchar* found = g_find_program_in_path(argv[0])) {
    program = found;
    g_free(found);
  }
  g_strfreev(argv);
  return program;
}

bool handles_all(GKeyFile* file, const std::vector<std::string>& mime_types) {
  gsize count = 0;
  gchar** listed = g_key_file_get_string_list(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE,
                                              &count, nullptr);
  bool all = true;
  for (const auto& type : mime_types) {
    all = all && listed && g_strv_contains(listed, type.c_str());
  }
  g_strfreev(listed);
  return all;
}

// True when the installed entry that the desktop finds under this name (the
// user's data folder first, then the system's, as the lookup goes) starts
// this very program and handles every scheme.
bool installed_entry_serves(const std::string& entry_file, const std::filesystem::path& executable,
                            const std::vector<std::string>& mime_types) {
  std::vector<std::filesystem::path> dirs{xdg_data_home()};
  for (auto& dir : xdg_data_dirs()) dirs.push_back(std::move(dir));
  for (const auto& dir : dirs) {
    const auto path = dir / "applications" / entry_file;
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
      const bool absent = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
      g_clear_error(&error);
      if (absent) continue;
      return false;
    }
    std::error_code ec;
    const auto program = exec_program(file.get());
    return !program.empty() && std::filesystem::equivalent(program, executable, ec) &&
           handles_all(file.get(), mime_types);
  }
  return false;
}

Result<bool> remove_if_present(const std::filesystem::path& path) {
  if (g_remove(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  int err = errno;
  return fail("Could not remove " + path.string() + ": " + g_strerror(err));
}

// An installed program is the handler through its installed entry, and an
// entry of our own left by an earlier run from elsewhere (a build folder) is
// removed, so that no second handler points at another program. A program
// without an installed entry writes its own, pointing at itself.
class SchemeHandlerRegistrar : public SchemeRegistrar {
 public:
  explicit SchemeHandlerRegistrar(DesktopIdentity identity) : identity_(std::move(identity)) {}

  Status register_schemes(const std::vector<std::string>& schemes) override {
    if (schemes.empty()) return Status::success();
    auto executable = executable_of(identity_);
    if (!executable) return fail(executable.error());

    std::vector<std::string> mime_types;
    for (const auto& scheme : schemes) mime_types.push_back("x-scheme-handler/" + scheme);

    const auto applications = xdg_data_home() / "applications";
    const std::string own_entry_file = identity_.url_handler_id + ".desktop";
    const std::string installed_entry_file = identity_.installed_entry_id + ".desktop";
    const bool installed = !identity_.installed_entry_id.empty() &&
                           installed_entry_serves(installed_entry_file, *executable, mime_types);

    Result<bool> entries_changed = installed ? remove_if_present(applications / own_entry_file)
                                             : write_file_atomically(applications / own_entry_file,
                                                                     render_desktop_entry(own_entry(*executable, mime_types)));
    if (!entries_changed) return fail(entries_changed.error());
    const std::string& handler = installed ? installed_entry_file : own_entry_file;
    if (auto set = set_default_handlers(xdg_config_home() / "mimeapps.list", handler, mime_types); !set) {
      return set;
    }
    // The cache is built from the entries alone, so unchanged entries leave
    // it as it was.
    if (*entries_changed) update_desktop_database(applications);
    return Status::success();
  }

 private:
  DesktopEntry own_entry(const std::filesystem::path& executable, const std::vector<std::string>& mime_types) const {
    DesktopEntry entry;
    entry.name = identity_.name;
    entry.comment = identity_.comment;
    entry.exec = exec_argument(executable.string()) + " %u";
    entry.mime_types = mime_types;
    entry.no_display = true;
    return entry;
  }

  DesktopIdentity identity_;
};

}  // namespace

std::unique_ptr<SchemeRegistrar> make_scheme_handler_registrar(DesktopIdentity identity) {
  return std::make_unique<SchemeHandlerRegistrar>(std::move(identity));
}

}  // namespace corvamote::platform::linux