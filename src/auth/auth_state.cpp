#include "auth/auth_state.h"

namespace corvamote::auth {

std::shared_ptr<AuthState> load_auth_state() { return std::make_shared<AuthState>(); }

}  // namespace corvamote::auth
