// Deep links as a second launch hands them over (the JSON array of the
// "deep-link://new-url" event), read while an Apple sign-in waits for its
// callback, then the services' replies to the sign-in they complete: every
// event the pages get carries JSON, and the session file holds what memory
// holds.
//
// Own text: the event's payload. The waiting attempt's state is "win_fuzz".

#include "accounts/auth_state.h"
#include "app/apple_sign_in_link.h"
#include "core/task_runner.h"
#include "platform/fake/fake_shell.h"
#include "support/checks.h"
#include "support/scripted_services.h"

using namespace corvamote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = fuzz::read_script(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::ScriptedServices services(std::move(script.replies));
  const auto dir = fuzz::fresh_data_dir();
  const accounts::AuthOptions options{.settings = services.settings(), .data_dir = [dir] { return dir; }};
  std::shared_ptr<accounts::AuthState> auth = accounts::load_auth_state(options).value();
  auth->pending_apple_sign_in = accounts::PendingAppleSignIn{"win_fuzz", "raw-nonce"};

  platform::fake::FakeShell shell;
  shell.add_window("main", false);
  {
    TaskRunner tasks;
    app::on_deep_link_urls(shell, auth, tasks, script.own);
    tasks.wait_idle();
  }
  for (const auto& event : shell.events()) fuzz::require_strict_json(event.payload_json, "an event's payload");

  auto reread = accounts::load_auth_state(options).value();
  fuzz::require(accounts::get_session(*reread) == accounts::get_session(*auth), "session.json differs from the session in memory");
  return 0;
}
