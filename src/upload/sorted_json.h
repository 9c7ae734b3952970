#pragma once
// JSON objects for the services' request bodies: compact, with the members in
// ascending byte order of their keys whatever order they are added in.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace corvamote::upload {

class SortedJsonObject {
 public:
  SortedJsonObject& text(std::string_view key, std::string_view value);
  SortedJsonObject& integer(std::string_view key, int64_t value);
  SortedJsonObject& unsigned_integer(std::string_view key, uint64_t value);
  // The shortest text that reads back to the same value (60.0); null when not finite.
  SortedJsonObject& f64(std::string_view key, double value);
  SortedJsonObject& boolean(std::string_view key, bool value);
  // A member whose value is already JSON text (a nested object or array).
  SortedJsonObject& raw(std::string_view key, std::string json_text);
  std::string finish() const;

 private:
  // std::string orders its characters as unsigned bytes.
  std::map<std::string, std::string, std::less<>> members_;
};

}  // namespace corvamote::upload