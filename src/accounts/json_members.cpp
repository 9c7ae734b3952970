/*
 * Checks the kinds of the value and its member before reading, so unexpected JSON gives none
 * instead of an exception.
 */
#include "accounts/json_members.h"

namespace corvamote::accounts {

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace corvamote::accounts
