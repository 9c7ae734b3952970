// The account service's replies to the account snapshot (the account, its
// teams, each team's folders): the page gets JSON or a message it can show.
//
// Own text: the e-mail address of the stored session (used when the account
// reply names none).

#include "app/commands/account_commands.h"
#include "core/utf8.h"
#include "support/checks.h"
#include "support/scripted_services.h"

using namespace corvamote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = fuzz::read_script(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::ScriptedServices services(std::move(script.replies));
  auto email = utf8::is_valid(script.own) ? std::optional(script.own) : std::nullopt;
  auto auth = fuzz::signed_in(services, fuzz::fresh_data_dir(), std::move(email));

  auto answer = app::get_account_snapshot_command(*auth);
  fuzz::require_command_reply(answer, "the account snapshot's answer");
  if (!answer) fuzz::require_brief_message(answer.error(), "the account snapshot's message quotes a whole reply");
  return 0;
}
