#pragma once
// Notices a running meeting application while nothing is being recorded and
// announces it to the pages with `meeting-detected`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/clock.h"
#include "platform/process_list.h"
#include "platform/shell.h"
#include "recording/recorder_state.h"

namespace corvamote::app {

inline constexpr std::chrono::seconds meeting_check_pause{15};

// The display name of the first process (in the list's own order) whose
// executable name, lower-cased in ASCII, is exactly one of the known meeting
// applications'; none when there is none.
std::optional<std::string> detect_meeting_app(platform::ProcessList& processes);

// Checks 15 seconds after the end of each check, for ever (or until `stop`
// is requested, which ends the pause at once). A check while `is_recording` says
// true does nothing; otherwise a detected name that differs from the last
// one announced is announced, and finding none forgets the last one.
void run_meeting_watch(platform::Shell& shell, platform::ProcessList& processes, Clock& clock,
                       const std::function<bool()>& is_recording, std::stop_token stop = {});

// The watcher of the running application: idle while the recorder records.
void meeting_watch_task(platform::Shell& shell, std::shared_ptr<recording::RecorderState> recorder,
                        platform::ProcessList& processes, Clock& clock, std::stop_token stop = {});

}  // namespace corvamote::app