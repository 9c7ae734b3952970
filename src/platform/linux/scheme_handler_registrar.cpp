#include "platform/linux/scheme_handler_registrar.h"

#include <glib.h>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/glib_util.h"
#include "platform/linux/xdg_dirs.h"

namespace corvamote::platform::linux_desktop {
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

class SchemeHandlerRegistrar : public SchemeRegistrar {
 public:
  explicit SchemeHandlerRegistrar(DesktopIdentity identity) : identity_(std::move(identity)) {}

  Status register_schemes(const std::vector<std::string>& schemes) override {
    if (schemes.empty()) return Status::success();
    auto executable = executable_of(identity_);
    if (!executable) return fail(executable.error());

    std::vector<std::string> mime_types;
    for (const auto& scheme : schemes) mime_types.push_back("x-scheme-handler/" + scheme);

    DesktopEntry entry;
    entry.name = identity_.name;
    entry.comment = identity_.comment;
    entry.exec = exec_argument(executable->string()) + " %u";
    entry.mime_types = mime_types;
    entry.no_display = true;

    const std::string entry_file = identity_.url_handler_id + ".desktop";
    const auto applications = xdg_data_home() / "applications";
    auto entry_changed = write_file_atomically(applications / entry_file, render_desktop_entry(entry));
    if (!entry_changed) return fail(entry_changed.error());
    if (auto set = set_default_handlers(xdg_config_home() / "mimeapps.list", entry_file, mime_types); !set) {
      return set;
    }
    // The cache is built from the entries alone, so an unchanged entry leaves
    // it as it was.
    if (*entry_changed) update_desktop_database(applications);
    return Status::success();
  }

 private:
  DesktopIdentity identity_;
};

}  // namespace

std::unique_ptr<SchemeRegistrar> make_scheme_handler_registrar(DesktopIdentity identity) {
  return std::make_unique<SchemeHandlerRegistrar>(std::move(identity));
}

}  // namespace corvamote::platform::linux_desktop
