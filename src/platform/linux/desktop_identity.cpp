#include "platform/linux/desktop_identity.h"

#include <system_error>

namespace corvamote::platform::linux {

Result<std::filesystem::path> executable_of(const DesktopIdentity& identity) {
  std::error_code ec;
  if (!identity.executable.empty()) {
    auto path = std::filesystem::absolute(identity.executable, ec);
    if (ec) return fail("Could not resolve the program path: " + ec.message());
    return path;
  }
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Could not find the running program: " + ec.message());
  return path;
}

}  // namespace corvamote::platform::linux