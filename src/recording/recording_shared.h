#pragma once
// The cells one recording shares between the recorder, its worker and its
// capture threads.

#include <atomic>
#include <memory>

namespace corvamote::recording {

// Set once to end the recording; every thread of the recording reads it at
// each pass.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// A source's level meter, 0 to 1, written by its capture thread once per pass
// and read by the status; single 32-bit accesses without ordering.
using LevelCell = std::shared_ptr<std::atomic<float>>;

// Whether a source's stream is lost right now (the sound server went away or
// the device was removed) and waited for to come back; written by its capture
// thread, read by the status.
using LostCell = std::shared_ptr<std::atomic<bool>>;

inline StopFlag make_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline LevelCell make_level_cell() { return std::make_shared<std::atomic<float>>(0.0f); }
inline LostCell make_lost_cell() { return std::make_shared<std::atomic<bool>>(false); }

// What ends one capture thread: the recording's stop, or the worker giving up
// on that source because its start-up failed.
struct SourceStop {
  StopFlag recording;
  StopFlag source = make_stop_flag();

  bool requested() const { return recording->load() || source->load(); }
};

}  // namespace corvamote::recording