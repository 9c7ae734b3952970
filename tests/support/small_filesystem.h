#pragma once
// A tiny file system that fills up, for tests of a full disk: a tmpfs of a
// few pages, mounted in a mount namespace private to this test process, so
// nothing of it is seen outside and it goes away with the process. Needs the
// right to mount (root, as in the sandbox and in CI).

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace corvamote::testing {

// Mounts a tmpfs of `bytes` at `folder` (created if needed). Gives an empty
// text on success, else why it could not.
inline std::string mount_small_filesystem(const std::filesystem::path& folder, size_t bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("corvamote-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string("mount: ") + std::strerror(errno);
  return {};
}

}  // namespace corvamote::testing
