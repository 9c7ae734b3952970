#include "platform/linux/desktop_facilities_linux.h"

#include "platform/linux/gio_url_opener.h"
#include "platform/linux/gspawn_process_launcher.h"
#include "platform/linux/scheme_handler_registrar.h"
#include "platform/linux/status_notifier_tray.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/xdg_autostart.h"

namespace corvamote::platform::linux {

DesktopFacilities make_desktop_facilities(DesktopIdentity identity) {
  DesktopFacilities facilities;
  facilities.tray = make_status_notifier_tray(identity.desktop_id, identity.name);
  facilities.shortcuts = make_x11_global_shortcuts();
  facilities.schemes = make_scheme_handler_registrar(identity);
  facilities.launch_at_login = make_xdg_autostart(identity);
  facilities.urls = make_gio_url_opener();
  facilities.processes = make_gspawn_process_launcher();
  return facilities;
}

}  // namespace corvamote::platform::linux