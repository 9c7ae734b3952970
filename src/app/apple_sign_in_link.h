#pragma once
// The end of a sign-in with Apple inside the application: the callback deep
// link completes the attempt, the pages hear the outcome through events, and
// the popover comes forward.

#include <memory>
#include <string>

#include "accounts/auth_state.h"
#include "core/task_runner.h"
#include "platform/shell.h"

namespace corvamote::app {

// The listener of "deep-link://new-url": for a payload that is a JSON array
// of absolute URLs, starts one completion task per URL whose written-out form
// begins with the callback prefix. Anything else is ignored.
void on_deep_link_urls(platform::Shell& shell, std::shared_ptr<accounts::AuthState> auth, TaskRunner& tasks,
                       const std::string& payload_json);

// Completes the attempt with the callback link and sends "auth-updated" with
// the snapshot (then places, shows and focuses "main") or "auth-error" with
// the message.
void complete_apple_sign_in(platform::Shell& shell, accounts::AuthState& auth, const std::string& link);

}  // namespace corvamote::app