#include "lib/app_context.h"

#include "lib/build_settings.h"
#include "lib/embedded_file_reader.h"

namespace corvamote {

AppContext build_app_context(EmbeddedFiles embedded) {
  AppContext context;
  context.product_name = "Corvamote";
  context.version = build_settings().version;
  context.identifier = application_identifier;
  context.windows = {
      WindowConfig{.label = "main",
                   .url = "index.html",
                   .title = "Corvamote",
                   .width = 364,
                   .height = 584,
                   .visible = true,
                   .maximizable = false},
      WindowConfig{.label = "hud",
                   .url = "hud.html",
                   .title = "Corvamote Live Notes",
                   .width = 440,
                   .height = 56,
                   .visible = false,
                   .maximizable = true},
  };
  context.content_security_policy =
      "default-src 'self'; media-src 'self' data: blob:; img-src 'self' data:; "
      "style-src 'self' 'unsafe-inline'; script-src 'self'";
  context.deep_link_schemes = {"varidavezove"};
  context.embedded = std::move(embedded);
  // The pages' icon doubles as the default window icon, which the tray shows.
  if (auto icon = context.embedded.files.find("/icon.png"); icon != context.embedded.files.end()) {
    if (auto png = decompress_embedded_file(icon->second)) context.default_icon_png.assign(png->begin(), png->end());
  }
  return context;
}

}  // namespace corvamote
