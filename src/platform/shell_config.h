#pragma once
// The fixed record the shell runs with: identity, the windows, the pages'
// content-security policy, the deep-link schemes, the embedded pages and the
// application icon. The application fills it in; the shell only reads it.

#include <map>
#include <span>
#include <string>
#include <vector>

namespace corvamote::platform {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  bool visible = true;
  bool resizable = false;
  bool maximizable = true;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool shadow = false;
};

// The pages compiled into the program, Brotli-compressed, keyed by their path
// with a leading slash ("/index.html").
struct EmbeddedFiles {
  std::map<std::string, std::span<const unsigned char>, std::less<>> files;
  // Hash sources ('sha256-…') of the scripts the shell injects into pages.
  std::vector<std::string> injected_script_hashes;
  // Hash sources of each page's own inline scripts.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The first is the main window: the one a driven (automation) run drives,
  // and whose closing ends that run.
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  std::vector<std::string> deep_link_schemes;
  EmbeddedFiles embedded;
  // The application icon with its transparent corners, one PNG image per size
  // of the desktop icon set, smallest first: the default window icon and the
  // tray's image. Empty for none.
  std::vector<std::vector<unsigned char>> icon_pngs;
};

}  // namespace corvamote::platform