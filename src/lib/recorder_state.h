#pragma once
// The recorder: at most one active recording, behind one lock.

#include <mutex>

namespace corvamote {

struct RecorderState {
  std::mutex lock;
};

}  // namespace corvamote
