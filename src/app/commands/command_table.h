#pragma once
// The pages' commands: name, how each runs, and its body (which reads the
// arguments in their order before doing anything).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/commands/command_args.h"
#include "app/services.h"
#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::app {

// Inline commands run on the thread that delivered the call; task commands
// run on the background runtime.
enum class CommandMode { inline_call, task };

struct CommandEnv {
  platform::Shell& shell;
  AppState state;
  Services& services;
};

// Gives the result as JSON text, or the error text.
using CommandBody = std::function<Result<std::string>(const CommandArgs&, CommandEnv&)>;

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  CommandBody run;
};

const std::vector<CommandSpec>& command_table();

}  // namespace corvamote::app