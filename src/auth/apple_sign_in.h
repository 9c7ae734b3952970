#pragma once
// Sign in with Apple: the start opens Apple's page in the browser and keeps
// the attempt; Apple answers the maker's web sign-in page, which opens a
// deep link "varidavezove://apple-callback#…" back into the application,
// where the completion signs in and tells the pages through events.

#include <memory>
#include <string>
#include <string_view>

#include "auth/auth_state.h"
#include "core/result.h"
#include "core/task_runner.h"
#include "platform/shell.h"

namespace corvamote::auth {

inline constexpr std::string_view apple_callback_prefix = "varidavezove://apple-callback";

// Stores a new attempt (replacing any earlier one) and gives Apple's
// authorization address, or the URL parser's message.
Result<std::string> prepare_apple_sign_in(AuthState& auth);

// prepare_apple_sign_in, then opens the address in the default browser.
Status start_apple_sign_in(platform::Shell& shell, AuthState& auth);

// The listener of "deep-link://new-url": for a payload that is a JSON array
// of absolute URLs, starts one completion task per URL whose written-out form
// begins with the callback prefix. Anything else is ignored.
void on_deep_link_urls(platform::Shell& shell, std::shared_ptr<AuthState> auth, TaskRunner& tasks,
                       const std::string& payload_json);

// Completes the attempt with the callback link and sends "auth-updated" with
// the snapshot (then places, shows and focuses "main") or "auth-error" with
// the message.
void complete_apple_sign_in(platform::Shell& shell, AuthState& auth, const std::string& link);

}  // namespace corvamote::auth
