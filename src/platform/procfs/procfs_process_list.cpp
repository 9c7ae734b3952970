/*
 * Walks the numeric directories of /proc and makes one entry of each: the pid is the directory's
 * name, the executable's name comes from its exe link or else its command line. Both sources pass
 * through the same step that cuts the folder off. A process that ends during the walk can still
 * give an entry, with an empty name, because both reads then fail.
 */
#include "platform/procfs/procfs_process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace corvamote::platform::procfs {

namespace {

std::string file_name_of(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The link's target; false when it cannot be read.
bool read_exe_link(const std::string& link, std::string& target) {
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0) return false;
  // readlink adds no terminating NUL, so the length has to come from its return value.
  target.assign(buffer, static_cast<size_t>(n));
  // The executable was replaced on disk (an update) while it runs.
  constexpr std::string_view deleted = " (deleted)";
  // "/usr/bin/foo (deleted)" has 22 characters and loses the last 10, leaving "/usr/bin/foo".
  if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return true;
}

// argv[0]: the command line's words are separated by NUL bytes.
std::string first_command_word(const std::string& cmdline_path) {
  int fd = ::open(cmdline_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // Kernel threads have an empty command line, so they end up without a name.
  if (n <= 0) return {};
  std::string_view words(buffer, static_cast<size_t>(n));
  return std::string(words.substr(0, words.find('\0')));
}

}  // namespace

std::vector<ProcessEntry> ProcfsProcessList::snapshot() {
  std::vector<ProcessEntry> processes;
  DIR* proc = ::opendir("/proc");
  if (!proc) return processes;
  while (const dirent* entry = ::readdir(proc)) {
    std::string_view name(entry->d_name);
    int64_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "1234" passes, "self" fails at its first character, and
    // "12ab" is refused because parsing stops before its end.
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    const std::string base = "/proc/" + std::string(name);
    std::string executable;
    if (!read_exe_link(base + "/exe", executable)) executable = first_command_word(base + "/cmdline");
    processes.push_back(ProcessEntry{pid, file_name_of(executable)});
  }
  ::closedir(proc);
  return processes;
}

}  // namespace corvamote::platform::procfs
