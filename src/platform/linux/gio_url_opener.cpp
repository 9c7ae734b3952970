#include "platform/linux/gio_url_opener.h"

#include <gio/gio.h>

#include "platform/linux/glib_util.h"

namespace corvamote::platform::linux {
namespace {

bool is_web_address(const std::string& url) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return web;
}

class GioUrlOpener : public UrlOpener {
 public:
  Status open(const std::string& url) override {
    if (!is_web_address(url)) return fail("Only http and https addresses can be opened.");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return fail(take_error(error));
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<UrlOpener> make_gio_url_opener() { return std::make_unique<GioUrlOpener>(); }

}  // namespace corvamote::platform::linux