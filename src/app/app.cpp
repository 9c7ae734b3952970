#include "app/app.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/apple_sign_in_link.h"
#include "app/commands/invoke_handler.h"
#include "app/events.h"
#include "app/meeting_watcher.h"
#include "app/recording_at_exit.h"
#include "app/tray_and_hotkeys.h"
#include "app/window_placement.h"
#include "core/json_writer.h"

namespace corvamote::app {

namespace {

constexpr size_t context_thread_stack = 8 * 1024 * 1024;
constexpr int fatal_exit_status = 101;
// How long the background tasks get to end once the event loop is over.
constexpr std::chrono::milliseconds task_grace_at_exit{1000};

struct ContextJob {
  const std::function<platform::ShellConfig()>* make_context;
  std::optional<platform::ShellConfig> context;
};

void* build_context_on_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "build-context");
  try {
    job->context = (*job->make_context)();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
Result<platform::ShellConfig> build_context_with_large_stack(const std::function<platform::ShellConfig()>& make_context) {
  ContextJob job{&make_context, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.context) return fail("the generated application context failed during its creation");
  return std::move(*job.context);
}

std::string history_not_saved_message(const std::string& failure) {
  return "The history could not be saved (" + failure + "). It is saved again at the next change.";
}

// Once the event loop is over, before main destroys the services: the
// recording still running is kept, and the background tasks are told to stop
// and given a moment to end.
void finish_at_exit(const AppState& state, Services& services) {
  // No page is left to hear of a history that cannot be saved.
  library::set_history_save_listener(*state.history, [](const std::optional<std::string>& failure) {
    if (failure) std::cerr << "Corvamote: " << history_not_saved_message(*failure) << std::endl;
  });
  keep_recording_at_exit(state, services.clock);
  // Space may have come back since a write failed, with no change since.
  library::save_unsaved_history(*state.history);
  services.shutdown.request_stop();
  (void)services.tasks.wait_idle_for(task_grace_at_exit);
}

}  // namespace

Status setup_app(platform::Shell& shell, const platform::ShellConfig& context, const AppState& state, Services& services) {
  if (auto main = shell.window(main_window_label)) place_popover_window(*main);
  (void)shell.register_deep_link_schemes();
  shell.listen(events::deep_link_new_url, [&shell, auth = state.auth, &tasks = services.tasks](const std::string& urls) {
    on_deep_link_urls(shell, auth, tasks, urls);
  });
  library::set_history_save_listener(*state.history, [&shell](const std::optional<std::string>& failure) {
    (void)shell.emit(events::history_save_error, failure ? json::quote(history_not_saved_message(*failure)) : "null");
  });
  if (auto tray = build_tray(shell, context.icon_pngs); !tray) return tray;
  register_hotkeys(shell, services.clock);
  services.tasks.spawn([&shell, recorder = state.recorder, &services, stop = services.shutdown.get_token()] {
    meeting_watch_task(shell, recorder, services.processes, services.clock, stop);
  });
  return Status::success();
}

int run(Platform& platform) {
  auto auth = accounts::load_auth_state({
      .settings = platform.services.settings,
      .clock = &platform.services.clock,
      .keyring = platform.keyring,
  });
  if (!auth) {
    std::cerr << "error while running Corvamote: " << auth.error() << std::endl;
    return fatal_exit_status;
  }
  AppState state{
      .auth = std::move(*auth),
      .recorder = std::make_shared<recording::RecorderState>(),
      .history = library::load_history_state(),
      .popover_pinned = std::make_shared<std::atomic<bool>>(false),
  };

  const std::vector<platform::Facility> facilities{
      platform::Facility::url_opener, platform::Facility::notifications, platform::Facility::deep_links,
      platform::Facility::autostart, platform::Facility::global_shortcuts};

  auto context = build_context_with_large_stack(platform.make_context);
  if (!context) {
    std::cerr << context.error() << std::endl;
    return fatal_exit_status;
  }

  Services& services = platform.services;
  platform::ShellHooks hooks;
  hooks.on_window_event = [pinned = state.popover_pinned](platform::Window& window, platform::WindowEvent& event) {
    on_main_window_event(*pinned, window, event);
  };
  hooks.setup = [&context, state, &services](platform::Shell& shell) -> Status {
    auto status = setup_app(shell, *context, state, services);
    if (!status) return fail("the setup step failed: " + status.error());
    return status;
  };
  hooks.on_command = [state, &services](platform::Shell& shell, platform::CommandCall call) {
    invoke_handler(shell, state, services, std::move(call));
  };
  // A logout, an interrupt or a hang-up ends the application as Quit does.
  hooks.on_end_requested = [](platform::Shell& shell) { shell.exit(0); };
  // A second start of the program brings the popover forward; the links it
  // hands over go to the deep-link listeners (the Apple sign-in's).
  hooks.on_second_launch = [](platform::Shell& shell) { show_popover(shell); };
  hooks.on_deep_links = [](platform::Shell& shell, const std::string& urls_json) {
    (void)shell.emit(events::deep_link_new_url, urls_json);
  };

  auto exit_status = platform.shell_host.run(*context, facilities, std::move(hooks));
  finish_at_exit(state, services);
  if (!exit_status) {
    std::cerr << "error while running Corvamote: " << exit_status.error() << std::endl;
    return fatal_exit_status;
  }
  return *exit_status;
}

}  // namespace corvamote::app