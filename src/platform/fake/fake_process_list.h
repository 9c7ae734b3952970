#pragma once
// A process list that tests set by hand; it counts the snapshots taken.

#include <mutex>

#include "platform/process_list.h"

namespace corvamote::platform::fake {

class FakeProcessList : public ProcessList {
 public:
  std::vector<ProcessEntry> snapshot() override;

  // Replaces the running processes by these executable names (pids 1, 2, …).
  void set(const std::vector<std::string>& executable_names);
  int snapshots_taken();

 private:
  std::mutex mutex_;
  std::vector<ProcessEntry> processes_;
  int snapshots_ = 0;
};

}  // namespace corvamote::platform::fake