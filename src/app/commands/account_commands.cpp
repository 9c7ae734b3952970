/*
 * Runs the account operations for the pages and puts their results in the form a command answers
 * with. Operations that yield a snapshot share snapshot_reply, which writes it as JSON or passes
 * the error text on; the others answer with a JSON null.
 */
#include "app/commands/account_commands.h"

#include "accounts/account_snapshot.h"
#include "accounts/apple_sign_in.h"
#include "accounts/email_sign_in.h"
#include "accounts/google_sign_in.h"

namespace corvamote::app {

namespace {

// Rewraps the error because the two Result types differ in their value.
Result<std::string> snapshot_reply(const Result<accounts::AccountSnapshot>& snapshot) {
  if (!snapshot) return fail(snapshot.error());
  return accounts::account_snapshot_to_json(*snapshot);
}

}  // namespace

Result<std::string> sign_out_command(accounts::AuthState& auth) {
  accounts::sign_out(auth);
  // The reply must be JSON text, so "no value" is the word null, not an empty string.
  return std::string("null");
}

Result<std::string> sign_in_email_command(accounts::AuthState& auth, const std::string& email, const std::string& password) {
  return snapshot_reply(accounts::sign_in_email(auth, email, password));
}

Result<std::string> sign_in_google_command(platform::Shell& shell, accounts::AuthState& auth) {
  return snapshot_reply(accounts::google_sign_in(shell, auth));
}

Result<std::string> start_apple_sign_in_command(platform::Shell& shell, accounts::AuthState& auth) {
  // Success means only that the attempt has started; its outcome comes later through the callback
  // link and the auth events.
  if (auto started = accounts::start_apple_sign_in(shell, auth); !started) return fail(started.error());
  return std::string("null");
}

Result<std::string> get_account_snapshot_command(accounts::AuthState& auth) { return snapshot_reply(accounts::fetch_account_snapshot(auth)); }

}  // namespace corvamote::app
