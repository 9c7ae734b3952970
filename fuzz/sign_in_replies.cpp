// The sign-in service's replies to an e-mail sign-in and to the renewal of its
// session, then the account service's. The page gets JSON or a message it can
// show, and the session file holds what memory holds.
//
// Own text: the e-mail address and the password, one per line.

#include <algorithm>
#include <chrono>

#include "accounts/auth_state.h"
#include "accounts/session_freshness.h"
#include "app/commands/account_commands.h"
#include "core/clock.h"
#include "core/utf8.h"
#include "support/checks.h"
#include "support/scripted_services.h"

using namespace corvamote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = fuzz::read_script(std::string_view(reinterpret_cast<const char*>(data), size));
  auto lines = fuzz::lines_of(script.own);
  lines.resize(std::max<size_t>(lines.size(), 2));
  // The page's messages are UTF-8: anything else is refused before a command sees it.
  if (!utf8::is_valid(lines[0]) || !utf8::is_valid(lines[1])) return 0;
  fuzz::ScriptedServices services(std::move(script.replies));
  const auto dir = fuzz::fresh_data_dir();
  ManualClock clock;
  const accounts::AuthOptions options{.settings = services.settings(), .clock = &clock, .data_dir = [dir] { return dir; }};
  auto auth = accounts::load_auth_state(options).value();

  fuzz::require_command_reply(app::sign_in_email_command(*auth, lines[0], lines[1]), "the e-mail sign-in's answer");

  // The session falls due and is renewed with the next reply.
  if (auto session = accounts::get_session(*auth)) {
    const int64_t left_ms = session->expires_at_ms - clock.unix_millis();
    if (left_ms > 0 && left_ms < int64_t{1} << 40) clock.advance(std::chrono::milliseconds(left_ms));
    auto token = accounts::ensure_fresh_session(*auth);
    if (!token) fuzz::require_utf8(token.error(), "a renewal's message is not UTF-8");
  }

  auto reread = accounts::load_auth_state(options).value();
  fuzz::require(accounts::get_session(*reread) == accounts::get_session(*auth), "session.json differs from the session in memory");
  return 0;
}
