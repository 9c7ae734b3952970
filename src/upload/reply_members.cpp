/*
 * Walks a parsed JSON reply one object member at a time and hands back pointers into it, so the
 * reply must outlive them.
 */
#include "upload/reply_members.h"

namespace corvamote::upload {

const nlohmann::json* member_at(const nlohmann::json& value, std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &value;
  for (auto name : path) {
    if (!at->is_object()) return nullptr;
    auto found = at->find(name);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

const nlohmann::json* member_at_either(const nlohmann::json& value, std::initializer_list<std::string_view> first,
                                       std::initializer_list<std::string_view> second) {
  // A JSON null at the first path still counts as found, so the second is not tried.
  if (const auto* found = member_at(value, first)) return found;
  return member_at(value, second);
}

}  // namespace corvamote::upload
