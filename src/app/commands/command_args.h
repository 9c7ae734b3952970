#pragma once
// Reads a page command's arguments by key, with the texts the pages expect
// for a missing member or a member of the wrong JSON type.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/shell_host.h"

namespace corvamote::app {

class CommandArgs {
 public:
  explicit CommandArgs(const platform::CommandCall& call);

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // Absent or null gives none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;

 private:
  // The member, or an error text when it cannot be read at all.
  Result<const nlohmann::json*> member(std::string_view key) const;
  Error invalid(std::string_view key, std::string_view reason) const;
  Error wrong_type(std::string_view key, const nlohmann::json& found, std::string_view wanted) const;

  std::string command_;
  bool bytes_payload_;
  nlohmann::json object_;
};

// "invalid type: …" describes a JSON value the way the pages' error texts name it.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace corvamote::app