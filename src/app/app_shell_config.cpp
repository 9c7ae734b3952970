/*
 * Assembles the shell's configuration from constants, the build's version and the embedded files.
 * The page files are passed in by the caller, whereas the icons are fetched here, decompressed and
 * ordered by size before they are stored as plain PNG bytes.
 */
#include "app/app_shell_config.h"

#include <algorithm>
#include <cstdlib>

#include "core/build_settings.h"
#include "core/embedded_file_reader.h"

namespace corvamote::app {

namespace {

// The images of the icon set, smallest first (their keys start with the size).
std::vector<std::vector<unsigned char>> icon_images(const platform::EmbeddedFiles& icons) {
  std::vector<std::pair<int, std::vector<unsigned char>>> sized;
  for (const auto& [path, stored] : icons.files) {
    auto png = decompress_embedded_file(stored);
    // An image that does not decompress is left out, so the list may be shorter than the set, or
    // empty.
    if (!png) continue;
    // Skips the leading slash, and atoi stops at the "x": "/48x48/apps/corvamote.png" gives 48.
    sized.emplace_back(std::atoi(path.c_str() + 1), std::vector<unsigned char>(png->begin(), png->end()));
  }
  // Compares numbers, since as text "128" would come before "48".
  std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<unsigned char>> images;
  for (auto& [size, png] : sized) images.push_back(std::move(png));
  return images;
}

}  // namespace

platform::ShellConfig build_shell_config(platform::EmbeddedFiles embedded) {
  platform::ShellConfig config;
  config.product_name = "Corvamote";
  config.version = build_settings().version;
  config.identifier = application_identifier;
  // The first window is visible from the start; the second is created hidden and stays so until
  // something shows it.
  config.windows = {
      platform::WindowConfig{.label = "main",
                             .url = "index.html",
                             .title = "Corvamote",
                             .width = 364,
                             .height = 584,
                             .visible = true,
                             .maximizable = false},
      platform::WindowConfig{.label = "hud",
                             .url = "hud.html",
                             .title = "Corvamote Live Notes",
                             .width = 440,
                             .height = 56,
                             .visible = false,
                             .maximizable = true},
  };
  // Scripts may come only from the application's own pages, so an inline script in a page will not
  // run; inline styles will. Media may also use data and blob URLs, images only data URLs.
  config.content_security_policy =
      "default-src 'self'; media-src 'self' data: blob:; img-src 'self' data:; "
      "style-src 'self' 'unsafe-inline'; script-src 'self'";
  config.deep_link_schemes = {"varidavezove"};
  config.embedded = std::move(embedded);
  config.icon_pngs = icon_images(embedded_icon_files());
  return config;
}

}  // namespace corvamote::app
