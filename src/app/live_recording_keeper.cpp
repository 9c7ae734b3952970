/*
 * Writes the active recording's title and notes to its recovery file from one background task at a
 * time, which a request starts or, when it is already running, sends round once more.
 */
#include "app/live_recording_keeper.h"

#include <exception>
#include <iostream>
#include <utility>

#include "library/live_recording_file.h"

namespace corvamote::app {

namespace {

void save(recording::RecorderState& recorder) {
  auto notes = recording::active_recording_notes(recorder);
  if (!notes) return;
  auto written = library::write_live_recording_file(notes->id, {notes->title, notes->live_notes});
  if (!written)
    std::cerr << "Corvamote: the title and notes of recording " << notes->id
              << " could not be kept for recovery: " << written.error() << std::endl;
}

}  // namespace

void LiveRecordingKeeper::save_soon(TaskRunner& tasks, std::shared_ptr<recording::RecorderState> recorder) {
  {
    std::lock_guard guard(mutex_);
    if (writing_) {
      again_ = true;
      return;
    }
    writing_ = true;
  }
  tasks.spawn([self = shared_from_this(), recorder = std::move(recorder)] { self->save_until_current(*recorder); });
}

void LiveRecordingKeeper::save_until_current(recording::RecorderState& recorder) {
  for (bool more = true; more;) {
    try {
      save(recorder);
    } catch (const std::exception& e) {
      std::cerr << "Corvamote: the title and notes of the recording could not be kept for recovery: " << e.what()
                << std::endl;
    }
    std::lock_guard guard(mutex_);
    // Both flags change under the one lock: a request made before this point has set again_ and
    // gets another round, while one made after the last round finds writing_ false and starts a
    // new task. Three requests during one write cost a single further write.
    more = std::exchange(again_, false);
    if (!more) writing_ = false;
  }
}

}  // namespace corvamote::app
