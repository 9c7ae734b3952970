#pragma once
// The process list read from /proc: each process's executable is the target
// of /proc/<pid>/exe, or, where that link cannot be read (another user's
// process), the first word of /proc/<pid>/cmdline.

#include "platform/process_list.h"

namespace corvamote::platform::procfs {

class ProcfsProcessList : public ProcessList {
 public:
  std::vector<ProcessEntry> snapshot() override;
};

}  // namespace corvamote::platform::procfs