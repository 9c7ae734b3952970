#pragma once
// A JSON reader for files whose readers must be stricter than a general
// parser: exactly one value in UTF-8 without a byte-order mark, only space,
// tab, CR and LF around it, object members kept in order with any repeats (so
// the caller decides what a repeated name means), numbers kept as written (so
// the caller can tell 5 from 5.0).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace corvamote::json {

struct Value {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  // A string's decoded text, or a number's text as written.
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Declared here and defaulted in the source: made implicitly, they would
  // need the pairs of `members` while Value is still incomplete, which clang
  // refuses.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  bool is(Kind k) const { return kind == k; }
};

// Deeper nesting is refused rather than risking the stack.
inline constexpr int max_nesting = 128;

// The one value of `text`, or what is wrong with it.
Result<Value> parse_strict(std::string_view text);

// A number written as an integer (optional minus, digits, no fraction or
// exponent) within the signed 64-bit range.
std::optional<int64_t> integer_of(const Value& value);
// Any number whose value fits a finite double (a tiny one reads as 0).
std::optional<double> number_of(const Value& value);

// A string's text into `out`; false for any other kind.
bool read_text(const Value& value, std::string& out);
// An optional text into `out`: null clears it, a string sets it; false for
// any other kind.
bool read_optional_text(const Value& value, std::optional<std::string>& out);

struct RecordField {
  std::string_view name;
  bool optional = false;
};

// A record written either as an array of exactly its fields' values in field
// order, or as an object of named members in any order, where other names are
// skipped and optional fields may be missing. `read` takes each field's value
// by the field's index and refuses a value of the wrong kind. Anything else,
// a field named twice, a refused value or a missing field refuses the record.
bool read_record(const Value& record, std::span<const RecordField> fields,
                 const std::function<bool(size_t field, const Value& value)>& read);

}  // namespace corvamote::json
