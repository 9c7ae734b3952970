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

// A tmpfs of `bytes` mounted at `folder` (created if needed) for as long as
// it lives. `failure()` says why it could not be mounted, empty when it was.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::filesystem::path& folder, size_t bytes) : folder_(folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (::unshare(CLONE_NEWNS) != 0) {
      failure_ = std::string("unshare: ") + std::strerror(errno);
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      failure_ = std::string("private mounts: ") + std::strerror(errno);
    } else {
      const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
      if (::mount("corvamote-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        failure_ = std::string("mount: ") + std::strerror(errno);
    }
  }
  ~SmallFilesystem() {
    if (failure_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path folder_;
  std::string failure_;
};

}  // namespace corvamote::testing
