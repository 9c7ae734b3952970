#include "accounts/auth_state.h"

#include "accounts/session_file.h"
#include "core/atomic_file.h"

namespace corvamote::accounts {

namespace {

// Serialises and protects the session; the keyring is asked here, before any
// lock of the store is taken.
std::string file_bytes(AuthState& auth, const StoredSession& session) {
  return auth.protector.seal(stored_session_to_json(session));
}

// Writes the file whole with a sealed session, or deletes it for none. A
// failure is ignored: the session in memory is what counts until the next start.
void write_session_file(const AuthState& auth, const std::optional<std::string>& sealed) {
  if (sealed) {
    (void)replace_file_contents(session_file_path(auth), *sealed);
  } else {
    (void)remove_session_file(session_file_path(auth));
  }
}

}  // namespace

AuthState::AuthState() : AuthState(AuthOptions{}, http::HttpClient::create().value()) {}

AuthState::AuthState(AuthOptions options, http::HttpClient client)
    : settings(std::move(options.settings)),
      clock(*options.clock),
      data_dir(std::move(options.data_dir)),
      http_client(std::move(client)),
      protector(std::move(options.keyring)) {}

Result<std::shared_ptr<AuthState>> load_auth_state(AuthOptions options) {
  auto client = http::HttpClient::create();
  if (!client) return fail(client.error());
  auto auth = std::make_shared<AuthState>(std::move(options), std::move(*client));
  if (auto bytes = read_session_bytes(session_file_path(*auth))) {
    auth->session = parse_stored_session(auth->protector.open(*bytes));
  }
  return auth;
}

std::filesystem::path session_file_path(const AuthState& auth) { return auth.data_dir() / "session.json"; }

std::optional<StoredSession> get_session(AuthState& auth) {
  std::lock_guard lock(auth.session_mutex);
  return auth.session;
}

SessionRead get_session_and_generation(AuthState& auth) {
  std::lock_guard lock(auth.session_mutex);
  return {auth.session, auth.session_generation};
}

void set_session(AuthState& auth, StoredSession session) {
  std::string bytes = file_bytes(auth, session);
  std::lock_guard store(auth.store_mutex);
  write_session_file(auth, bytes);
  std::lock_guard lock(auth.session_mutex);
  auth.session = std::move(session);
  ++auth.session_generation;
}

bool replace_session_if_unchanged(AuthState& auth, uint64_t generation, StoredSession session) {
  std::string bytes = file_bytes(auth, session);
  std::lock_guard store(auth.store_mutex);
  {
    std::lock_guard lock(auth.session_mutex);
    if (auth.session_generation != generation) return false;
  }
  // Every change of the session takes the store lock, so it cannot change
  // between the test above and the replacement below.
  write_session_file(auth, bytes);
  std::lock_guard lock(auth.session_mutex);
  auth.session = std::move(session);
  ++auth.session_generation;
  return true;
}

void sign_out(AuthState& auth) {
  {
    std::lock_guard store(auth.store_mutex);
    {
      std::lock_guard lock(auth.session_mutex);
      auth.session.reset();
      ++auth.session_generation;
    }
    write_session_file(auth, std::nullopt);
  }
  std::lock_guard pending(auth.pending_apple_mutex);
  auth.pending_apple_sign_in.reset();
}

}  // namespace corvamote::accounts