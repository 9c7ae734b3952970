/*
 * Builds addresses and headers and judges replies for the maker's API; it sends nothing and keeps
 * no state.
 */
#include "accounts/maker_api.h"

#include "core/text_utf8.h"

namespace corvamote::accounts::maker_api {

std::string url(std::string_view api_base, std::string_view path) {
  // Joined as they are, so the path must bring its leading slash.
  return std::string(api_base) + std::string(path);
}

http::Header client_header() { return {"X-Corvamote-Client", "windows"}; }

http::Header authorization_header(std::string_view access_token) {
  return {"X-Corvamote-Account-Authorization", "Bearer " + std::string(access_token)};
}

http::Header json_content_type() { return {"Content-Type", "application/json"}; }

std::string body_text(const http::Response& response) {
  if (response.body_error) return {};
  return text::excerpt_for_message(response.body);
}

// Both ends count: 200 and 299 are successes, 304 is not.
bool is_success(const http::Response& response) { return response.status >= 200 && response.status <= 299; }

}  // namespace corvamote::accounts::maker_api
