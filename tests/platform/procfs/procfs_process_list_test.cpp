/*
 * Checks that the procfs process list names real running processes by their executable file.
 * RenamedSleep copies and starts a sleep program under a chosen name and ends it on destruction,
 * while name_of() looks its process id up in a fresh snapshot. One test also passes the list to
 * the meeting detection, which has to recognise the renamed program.
 */
#include "platform/procfs/procfs_process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/meeting_watcher.h"

namespace corvamote::platform::procfs {
namespace {

namespace fs = std::filesystem;

// A copy of sleep under a meeting application's name, started and stopped by
// its process id.
class RenamedSleep {
 public:
  explicit RenamedSleep(const std::string& name) {
    // mkdtemp() writes the generated name into this buffer, so it has to be a modifiable array.
    char pattern[] = "/tmp/corvamote-procfs-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ / name;
    fs::copy_file("/bin/sleep", path_);
    fs::permissions(path_, fs::perms::owner_all);
    std::string program = path_.string();
    char arg0[] = "meeting";  // argv[0] differs: the name must come from the executable
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RenamedSleep() {
    // A failed spawn leaves -1, and kill() with -1 would signal every process the user may signal.
    // Waiting after the kill reaps the child, so no zombie stays in later snapshots.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  pid_t pid() const { return pid_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path dir_, path_;
  pid_t pid_ = -1;
};

std::optional<std::string> name_of(pid_t pid) {
  for (const auto& p : ProcfsProcessList().snapshot())
    if (p.pid == pid) return p.executable_name;
  return std::nullopt;
}

TEST(ProcfsProcessList, NamesAProcessByItsExecutableFile) {
  RenamedSleep zoom("Zoom.exe");
  ASSERT_GT(zoom.pid(), 0);
  EXPECT_EQ(name_of(zoom.pid()), "Zoom.exe");
  EXPECT_EQ(name_of(::getpid()), fs::read_symlink("/proc/self/exe").filename().string());

  ProcfsProcessList processes;
  EXPECT_EQ(app::detect_meeting_app(processes), "Zoom");
}

TEST(ProcfsProcessList, AnExecutableReplacedOnDiskKeepsItsName) {
  RenamedSleep teams("Zoom.exe");
  ASSERT_GT(teams.pid(), 0);
  // The process keeps running, but Linux now adds " (deleted)" to the target of its /proc exe
  // link; the reported name must come without that suffix.
  fs::remove(teams.path());
  EXPECT_EQ(name_of(teams.pid()), "Zoom.exe");
}

TEST(ProcfsProcessList, ListsEveryProcess) {
  auto all = ProcfsProcessList().snapshot();
  EXPECT_GT(all.size(), 1u);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const auto& p) { return p.pid == ::getpid(); }));
}

}  // namespace
}  // namespace corvamote::platform::procfs
