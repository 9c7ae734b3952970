#pragma once
// Opening a provider's sign-in page in the user's web browser.

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace corvamote::accounts {

// Opens the page; when no browser can be opened the error says so, naming
// the provider, with the desktop's own text in parentheses:
// "No web browser could be opened to sign in with Google (Operation not supported)."
Status open_sign_in_page(platform::Shell& shell, const std::string& url, std::string_view provider);

}  // namespace corvamote::accounts