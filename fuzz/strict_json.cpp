// The strict JSON reader over any bytes, and the writer's texts read back by it.

#include <cmath>
#include <cstdint>
#include <string>

#include "core/json_writer.h"
#include "core/strict_json.h"
#include "core/utf8.h"
#include "support/checks.h"

using namespace corvamote;
using Kind = json::Value::Kind;

namespace {

// The value written out again: members in their order, numbers as written.
std::string write(const json::Value& value) {
  switch (value.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return value.boolean ? "true" : "false";
    case Kind::number: return value.text;
    case Kind::string: return json::quote(value.text);
    case Kind::array: return json::array_of(value.items, write);
    case Kind::object: {
      std::string out = "{";
      for (const auto& [name, member] : value.members) {
        if (out.size() > 1) out += ',';
        out += json::quote(name) + ':' + write(member);
      }
      return out + '}';
    }
  }
  return {};
}

bool same(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.items.size() != b.items.size() ||
      a.members.size() != b.members.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].first != b.members[i].first || !same(a.members[i].second, b.members[i].second)) return false;
  return true;
}

void check_numbers(const json::Value& value) {
  if (value.is(Kind::number)) {
    auto real = json::number_of(value);
    if (real) fuzz::require(std::isfinite(*real), "number_of gave a value that is not finite", value.text);
    if (auto whole = json::integer_of(value)) {
      fuzz::require(real.has_value(), "an integer that number_of refuses", value.text);
      fuzz::require(std::to_string(*whole) == value.text || value.text == "-0", "integer_of changed the number",
                    value.text);
    }
  }
  for (const auto& item : value.items) check_numbers(item);
  for (const auto& member : value.members) check_numbers(member.second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Whatever text the writer is given, what it writes is JSON that reads
  // back, as the same text when the text was UTF-8.
  const std::string quoted = json::quote(bytes);
  auto text = json::parse_strict(quoted);
  fuzz::require(text.ok(), "a quoted text does not read back", quoted);
  if (utf8::is_valid(bytes)) fuzz::require(text->text == bytes, "a quoted text reads back changed", quoted);

  auto document = json::parse_strict(bytes);
  if (!document) return 0;
  check_numbers(*document);
  const std::string written = write(*document);
  auto again = json::parse_strict(written);
  fuzz::require(again.ok(), "a document written out again does not read back", written);
  fuzz::require(same(*document, *again), "a document written out again reads back changed", written);
  return 0;
}
