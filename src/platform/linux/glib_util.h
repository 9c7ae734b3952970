#pragma once
// Owners and conversions for the GLib values that this backend's files share.

#include <glib.h>

#include <memory>
#include <string>

namespace corvamote::platform::linux {

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// The error's message, for an error value of ours; frees the error.
inline std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The file's text as it would be saved.
inline std::string key_file_text(GKeyFile* file) {
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  std::string text(data, length);
  g_free(data);
  return text;
}

}  // namespace corvamote::platform::linux