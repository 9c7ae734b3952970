/*
 * Finds the called command in the table, runs its body and turns the outcome into a reply of a
 * success flag and a text. Inline commands reply before invoke_handler returns; task commands are
 * handed to the task runner and reply from there.
 */
#include "app/commands/invoke_handler.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "app/commands/command_table.h"

namespace corvamote::app {

namespace {

// Shared by both modes. A returned error and a thrown std::exception end up alike, as a false
// reply with the message.
platform::CommandReply run_command(const CommandSpec& spec, const platform::CommandCall& call,
                                   CommandEnv& env) {
  CommandArgs args(call);
  try {
    auto result = spec.run(args, env);
    if (result) return {true, std::move(result).value()};
    return {false, result.error()};
  } catch (const std::exception& e) {
    // Every call gets an answer, even from a body that failed unexpectedly.
    return {false, e.what()};
  }
}

}  // namespace

void invoke_handler(platform::Shell& shell, const AppState& state, Services& services,
                    platform::CommandCall call) {
  const auto& table = command_table();
  auto spec = std::find_if(table.begin(), table.end(),
                           [&](const CommandSpec& s) { return s.name == call.command; });
  if (spec == table.end()) {
    call.reply({false, "Command " + call.command + " not found"});
    return;
  }
  if (spec->mode == CommandMode::inline_call) {
    CommandEnv env{shell, state, services};
    auto reply = run_command(*spec, call, env);
    call.reply(std::move(reply));
    return;
  }
  auto shared_call = std::make_shared<platform::CommandCall>(std::move(call));
  // The task may run after this function has returned, so it owns the call and a copy of the
  // state. `shell` and `services` are held by reference and must outlive it; `spec` points into
  // the static table.
  services.tasks.spawn([&shell, state, &services, spec = &*spec, shared_call] {
    CommandEnv env{shell, state, services};
    shared_call->reply(run_command(*spec, *shared_call, env));
  });
}

}  // namespace corvamote::app
