/*
 * Hands the sign-in URL to the shell and turns a failure into one sentence that names the
 * provider.
 */
#include "accounts/sign_in_browser.h"

namespace corvamote::accounts {

Status open_sign_in_page(platform::Shell& shell, const std::string& url, std::string_view provider) {
  auto opened = shell.open_url(url);
  if (opened) return opened;
  std::string detail = opened.error();
  // The detail sits in parentheses before the sentence's own full stop, so one trailing stop is
  // dropped.
  if (detail.ends_with('.')) detail.pop_back();
  return fail("No web browser could be opened to sign in with " + std::string(provider) + " (" + detail + ").");
}

}  // namespace corvamote::accounts
