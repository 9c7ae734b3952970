/*
 * Each typed adder turns its value into JSON text and stores it through raw; finish joins the
 * stored members into one object and leaves them in place.
 */
#include "upload/sorted_json.h"

#include "core/json_writer.h"

namespace corvamote::upload {

SortedJsonObject& SortedJsonObject::text(std::string_view key, std::string_view value) {
  return raw(key, json::quote(value));
}

SortedJsonObject& SortedJsonObject::integer(std::string_view key, int64_t value) {
  return raw(key, std::to_string(value));
}

SortedJsonObject& SortedJsonObject::unsigned_integer(std::string_view key, uint64_t value) {
  return raw(key, std::to_string(value));
}

SortedJsonObject& SortedJsonObject::f64(std::string_view key, double value) { return raw(key, json::number(value)); }

SortedJsonObject& SortedJsonObject::boolean(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

SortedJsonObject& SortedJsonObject::raw(std::string_view key, std::string json_text) {
  // Adding a key again replaces its earlier value, so no key appears twice.
  members_.insert_or_assign(std::string(key), std::move(json_text));
  return *this;
}

std::string SortedJsonObject::finish() const {
  std::string out = "{";
  for (const auto& [key, value] : members_) {
    // Before the first member the text is just the opening brace, so length 1 means no comma yet.
    if (out.size() > 1) out += ',';
    out += json::quote(key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace corvamote::upload
