#pragma once
// Compact JSON text in the project's conventions: members in the order they
// are written, absent optionals and non-finite numbers as null, floats as the
// shortest text that reads back to the same value (a whole number as 61.0).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvamote::json {

// The text as a JSON string; each ill-formed UTF-8 sequence becomes U+FFFD.
std::string quote(std::string_view text);
std::string number(double value);
std::string number(float value);

class ObjectWriter {
 public:
  ObjectWriter& text(std::string_view key, std::string_view value);
  ObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value);
  ObjectWriter& boolean(std::string_view key, bool value);
  ObjectWriter& f64(std::string_view key, double value);
  ObjectWriter& f32(std::string_view key, float value);
  ObjectWriter& integer(std::string_view key, int64_t value);
  ObjectWriter& null(std::string_view key);
  // A member whose value is already JSON text.
  ObjectWriter& raw(std::string_view key, std::string_view json_text);
  std::string finish();

 private:
  void key(std::string_view name);
  std::string out_ = "{";
};

// A JSON array of the given JSON texts.
std::string array(const std::vector<std::string>& json_texts);

template <class Item, class ToJson>
std::string array_of(const std::vector<Item>& items, ToJson to_json) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(to_json(item));
  return array(texts);
}

}  // namespace corvamote::json
