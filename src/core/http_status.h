#pragma once
// HTTP status codes as error messages show them: "404 Not Found".

#include <optional>
#include <string>
#include <string_view>

namespace corvamote::http {

// The standard reason phrase of a status code, none for an unregistered one.
std::optional<std::string_view> reason_phrase(long status);

// The number, a blank and its reason phrase; "<unknown status code>" stands
// in for the phrase of a code without one ("599 <unknown status code>").
std::string status_text(long status);

}  // namespace corvamote::http
