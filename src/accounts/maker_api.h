#pragma once
// What every call to the maker's API shares: its address and headers, and
// the reply body as message text.

#include <string>
#include <string_view>

#include "core/http_client.h"

namespace corvamote::accounts::maker_api {

// Base address (no trailing slash) followed by the path.
std::string url(std::string_view api_base, std::string_view path);

// X-Corvamote-Client: windows
http::Header client_header();
// X-Corvamote-Account-Authorization: Bearer <access token>
http::Header authorization_header(std::string_view access_token);
// Content-Type: application/json
http::Header json_content_type();

// The reply body's beginning as text for messages (text::excerpt_for_message):
// invalid UTF-8 becomes U+FFFD, and a body that broke off counts as empty.
std::string body_text(const http::Response& response);

bool is_success(const http::Response& response);

}  // namespace corvamote::accounts::maker_api