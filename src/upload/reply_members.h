#pragma once
// Reading the few members the upload needs out of a service's JSON reply.

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

namespace corvamote::upload {

// The value at the path of member names (objects only), or null when any
// step is missing or not an object.
const nlohmann::json* member_at(const nlohmann::json& value, std::initializer_list<std::string_view> path);

// The value at the first path, or, only when that holds nothing, at the second.
const nlohmann::json* member_at_either(const nlohmann::json& value, std::initializer_list<std::string_view> first,
                                       std::initializer_list<std::string_view> second);

}  // namespace corvamote::upload