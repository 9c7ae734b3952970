#include "platform/linux/desktop_entry.h"

#include <glib.h>

#include "platform/linux/glib_util.h"

namespace corvamote::platform::linux {
namespace {

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string render_desktop_entry(const DesktopEntry& entry) {
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, entry.name.c_str());
  if (!entry.comment.empty())
    g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_COMMENT, entry.comment.c_str());
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, entry.exec.c_str());
  g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  if (entry.no_display) g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  if (!entry.mime_types.empty()) {
    std::vector<const char*> types;
    for (const auto& type : entry.mime_types) types.push_back(type.c_str());
    g_key_file_set_string_list(file.get(), group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, types.data(), types.size());
  }
  return key_file_text(file.get());
}

Status replace_file_atomically(const std::filesystem::path& path, const std::string& text) {
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) {
    int err = errno;
    return fail("Could not create the folder " + path.parent_path().string() + ": " + g_strerror(err));
  }
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    return fail(take_error(error));
  }
  return Status::success();
}

Result<bool> write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  gchar* existing = nullptr;
  gsize existing_length = 0;
  if (g_file_get_contents(path.c_str(), &existing, &existing_length, nullptr)) {
    bool same = std::string_view(existing, existing_length) == text;
    g_free(existing);
    if (same) return false;
  }
  if (auto replaced = replace_file_atomically(path, text); !replaced) return fail(replaced.error());
  return true;
}

}  // namespace corvamote::platform::linux