#pragma once
// The running processes with the file names of their executables.

#include <cstdint>
#include <string>
#include <vector>

namespace corvamote::platform {

struct ProcessEntry {
  int64_t pid = 0;
  // The executable's file name with its extension and without its folder,
  // as the system gives it (not necessarily UTF-8); empty when unknown.
  std::string executable_name;
};

class ProcessList {
 public:
  virtual ~ProcessList() = default;
  // A fresh snapshot of every running process, in no defined order.
  virtual std::vector<ProcessEntry> snapshot() = 0;
};

}  // namespace corvamote::platform
