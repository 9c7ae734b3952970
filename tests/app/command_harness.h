#pragma once
// Calls page commands through the dispatcher against a fake shell.

#include <future>
#include <memory>

#include "app/app_state.h"
#include "app/commands/invoke_handler.h"
#include "app/services.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/task_runner.h"
#include "platform/fake/fake_capture_backend.h"
#include "platform/fake/fake_process_list.h"
#include "platform/fake/fake_shell.h"

namespace corvamote::testing {

struct CommandHarness {
  platform::fake::FakeShell shell;
  TaskRunner tasks;
  ManualClock clock;
  platform::fake::FakeCaptureBackend capture{clock};
  platform::fake::FakeProcessList processes;
  app::Services services{tasks, clock, build_settings(), capture, processes};
  app::AppState state{
      .auth = std::make_shared<accounts::AuthState>(),
      .recorder = std::make_shared<recording::RecorderState>(),
      .history = std::make_shared<library::HistoryState>(),
      .popover_pinned = std::make_shared<std::atomic<bool>>(false),
  };

  // The tasks that outlive a test's commands (the status push of a recording)
  // end before the clock and the shell they use go.
  ~CommandHarness() {
    services.shutdown.request_stop();
    tasks.wait_idle();
  }

  platform::CommandReply call(const std::string& command, const std::string& args_json = "{}",
                              bool bytes_payload = false) {
    auto promise = std::make_shared<std::promise<platform::CommandReply>>();
    auto future = promise->get_future();
    app::invoke_handler(shell, state, services,
                   platform::CommandCall{command, args_json, bytes_payload,
                                         [promise](platform::CommandReply r) { promise->set_value(std::move(r)); }});
    return future.get();
  }
};

}  // namespace corvamote::testing
