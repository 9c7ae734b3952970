#pragma once
// Dispatches one page command by its exact name and sends its reply.

#include "app/app_state.h"
#include "app/services.h"
#include "platform/shell.h"
#include "platform/shell_host.h"

namespace corvamote::app {

void invoke_handler(platform::Shell& shell, const AppState& state, Services& services,
                    platform::CommandCall call);

}  // namespace corvamote::app