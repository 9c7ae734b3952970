#pragma once
// Keeps the running recording's title and notes in its live-recording file
// (library/live_recording_file.h) as they change. The writes run as
// background tasks, so a note never waits for the disk: one write at a time,
// each of the recording as it stands when the write begins, so a burst of
// notes costs a write or two and the last write holds every note.

#include <memory>
#include <mutex>

#include "core/task_runner.h"
#include "recording/recorder_state.h"

namespace corvamote::app {

class LiveRecordingKeeper : public std::enable_shared_from_this<LiveRecordingKeeper> {
 public:
  // Returns at once. A write that fails is written to standard error and
  // fails nothing else: the recording and its notes go on without it.
  void save_soon(TaskRunner& tasks, std::shared_ptr<recording::RecorderState> recorder);

 private:
  void save_until_current(recording::RecorderState& recorder);

  std::mutex mutex_;
  bool writing_ = false;  // a task is writing or about to
  bool again_ = false;    // something changed since that task's write began
};

}  // namespace corvamote::app