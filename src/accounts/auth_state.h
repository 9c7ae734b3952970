#pragma once
// The account state: the one signed-in session (in memory and in
// session.json), the lock that admits one token refresh at a time, and the
// Apple sign-in attempt that waits for its deep link.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/session_protection.h"
#include "accounts/stored_session.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/http_client.h"
#include "core/result.h"
#include "platform/secret_keyring.h"

namespace corvamote::accounts {

// An Apple sign-in started in the browser and not yet completed.
struct PendingAppleSignIn {
  std::string oauth_state;
  std::string raw_nonce;
};

struct AuthOptions {
  BuildSettings settings = build_settings();
  Clock* clock = &system_clock();
  // The folder that holds session.json, worked out anew for every use.
  std::function<std::filesystem::path()> data_dir = corvamote::data_dir;
  // Where the key of the session file is kept; none writes the file as plain
  // JSON for its owner alone.
  std::shared_ptr<platform::SecretKeyring> keyring = nullptr;
};

struct AuthState {
  // The build's settings, the real data folder, no keyring.
  AuthState();
  AuthState(AuthOptions options, http::HttpClient client);
  AuthState(const AuthState&) = delete;
  AuthState& operator=(const AuthState&) = delete;

  const BuildSettings settings;
  Clock& clock;
  const std::function<std::filesystem::path()> data_dir;
  // All account traffic: Cognito, the account API, the Google code exchange.
  const http::HttpClient http_client;

  // Held only to copy, replace or clear the session.
  std::mutex session_mutex;
  std::optional<StoredSession> session;
  // Changes with every replacement and every sign-out, so a refresh can tell
  // whether the session it renewed is still the stored one.
  uint64_t session_generation = 0;

  // Held across one token refresh, the Cognito request included. Taken
  // before the session mutex, never after it.
  std::mutex refresh_lock;

  std::mutex pending_apple_mutex;
  std::optional<PendingAppleSignIn> pending_apple_sign_in;

  // Keeps each file write together with the memory change it belongs to, so
  // the file and the memory never disagree. Never held across a request or a
  // keyring call.
  std::mutex store_mutex;
  SessionProtector protector;
};

// Builds the account state and reads session.json: a missing, unreadable or
// unparsable file means signed out, silently, and is left as it is. Fails
// only when the HTTP client cannot be created.
Result<std::shared_ptr<AuthState>> load_auth_state(AuthOptions options = {});

// The full path of session.json; creates the data folder when it is missing.
std::filesystem::path session_file_path(const AuthState& auth);

// A copy of the current session; none when signed out.
std::optional<StoredSession> get_session(AuthState& auth);

// Writes the file (a failure is ignored), then replaces the session in memory.
void set_session(AuthState& auth, StoredSession session);

// Forgets the session (memory, then file) and the pending Apple sign-in. No
// server is told.
void sign_out(AuthState& auth);

struct SessionRead {
  std::optional<StoredSession> session;
  uint64_t generation = 0;
};
SessionRead get_session_and_generation(AuthState& auth);

// Stores the session (file, then memory) only while the stored session is
// still the one read at `generation`: a sign-out or a new sign-in meanwhile
// wins. Gives whether it was stored.
bool replace_session_if_unchanged(AuthState& auth, uint64_t generation, StoredSession session);

}  // namespace corvamote::accounts