#pragma once
// Reading a text member out of a JSON object that a service or a token gave.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvamote::accounts {

// The member's text, or none when the value is not an object or the member is
// missing or not a string.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name);

}  // namespace corvamote::accounts