#pragma once
// The process-wide services that command bodies and tasks use besides the
// shell and the application state: replaced by fakes in tests.

#include "audio/capture_backend.h"
#include "core/clock.h"
#include "core/task_runner.h"
#include "lib/build_settings.h"

namespace corvamote {

struct Services {
  TaskRunner& tasks;
  Clock& clock;
  BuildSettings settings;
  audio::CaptureBackend& capture;
};

}  // namespace corvamote
