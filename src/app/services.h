#pragma once
// The process-wide services that command bodies and tasks use besides the
// shell and the application state: replaced by fakes in tests.

#include <stop_token>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/task_runner.h"
#include "platform/capture_backend.h"
#include "platform/process_list.h"

namespace corvamote::app {

struct Services {
  TaskRunner& tasks;
  Clock& clock;
  BuildSettings settings;
  platform::CaptureBackend& capture;
  platform::ProcessList& processes;
  // Ends the endless background tasks (the meeting watcher) at once; asked
  // when the application ends.
  std::stop_source shutdown{};
};

}  // namespace corvamote::app