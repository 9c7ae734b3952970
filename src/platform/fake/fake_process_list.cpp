/*
 * Hands out copies of a hand-set list, so a snapshot stays as it was when set() replaces the list.
 */
#include "platform/fake/fake_process_list.h"

namespace corvamote::platform::fake {

std::vector<ProcessEntry> FakeProcessList::snapshot() {
  std::lock_guard lock(mutex_);
  ++snapshots_;
  return processes_;
}

void FakeProcessList::set(const std::vector<std::string>& executable_names) {
  std::lock_guard lock(mutex_);
  processes_.clear();
  // Numbering restarts here, so the same name can get another pid.
  int64_t pid = 1;
  for (const auto& name : executable_names) processes_.push_back(ProcessEntry{pid++, name});
}

int FakeProcessList::snapshots_taken() {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

}  // namespace corvamote::platform::fake
