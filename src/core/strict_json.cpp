#include "core/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.h"

namespace corvamote::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Value> document() {
    if (!utf8::is_valid(s_)) return fail("not valid UTF-8");
    skip_space();
    Value value;
    if (!parse_value(value, 0)) return fail(error_ + " at byte " + std::to_string(at_));
    skip_space();
    if (at_ != s_.size()) return fail("trailing characters at byte " + std::to_string(at_));
    return value;
  }

 private:
  bool failed(const char* why) {
    error_ = why;
    return false;
  }

  void skip_space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(at_, word.size()) != word) return failed("expected a value");
    at_ += word.size();
    return true;
  }

  bool parse_value(Value& out, int depth) {
    if (at_ >= s_.size()) return failed("unexpected end of text");
    switch (s_[at_]) {
      case 'n':
        out.kind = Value::Kind::null;
        return literal("null");
      case 't':
        out.kind = Value::Kind::boolean;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Value::Kind::boolean;
        return literal("false");
      case '"':
        out.kind = Value::Kind::string;
        return parse_string(out.text);
      case '[':
        out.kind = Value::Kind::array;
        return parse_array(out, depth + 1);
      case '{':
        out.kind = Value::Kind::object;
        return parse_object(out, depth + 1);
      default:
        out.kind = Value::Kind::number;
        return parse_number(out.text);
    }
  }

  bool parse_array(Value& out, int depth) {
    if (depth > max_nesting) return failed("nested too deeply");
    ++at_;
    skip_space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      Value item;
      if (!parse_value(item, depth)) return false;
      out.items.push_back(std::move(item));
      skip_space();
      if (at_ >= s_.size()) return failed("unterminated array");
      if (s_[at_] == ']') {
        ++at_;
        return true;
      }
      if (s_[at_] != ',') return failed("expected , or ]");
      ++at_;
    }
  }

  bool parse_object(Value& out, int depth) {
    if (depth > max_nesting) return failed("nested too deeply");
    ++at_;
    skip_space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_ >= s_.size() || s_[at_] != '"') return failed("expected a member name");
      std::string name;
      if (!parse_string(name)) return false;
      skip_space();
      if (at_ >= s_.size() || s_[at_] != ':') return failed("expected :");
      ++at_;
      skip_space();
      Value value;
      if (!parse_value(value, depth)) return false;
      out.members.emplace_back(std::move(name), std::move(value));
      skip_space();
      if (at_ >= s_.size()) return failed("unterminated object");
      if (s_[at_] == '}') {
        ++at_;
        return true;
      }
      if (s_[at_] != ',') return failed("expected , or }");
      ++at_;
    }
  }

  bool hex4(uint32_t& code) {
    if (at_ + 4 > s_.size()) return failed("short unicode escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<uint32_t>(c - 'A' + 10);
      else return failed("bad unicode escape");
    }
    return true;
  }

  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool parse_escape(std::string& out) {
    if (at_ >= s_.size()) return failed("unterminated string");
    char c = s_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return failed("bad escape");
    }
    uint32_t code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return failed("lone trailing surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (s_.substr(at_, 2) != "\\u") return failed("lone leading surrogate");
      at_ += 2;
      uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return failed("lone leading surrogate");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  bool parse_string(std::string& out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= s_.size()) return failed("unterminated string");
      char c = s_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return failed("control character in string");
      ++at_;
      if (c == '\\') {
        if (!parse_escape(out)) return false;
      } else {
        out += c;  // the whole text was checked as UTF-8 already
      }
    }
  }

  bool digits() {
    size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool parse_number(std::string& out) {
    size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return failed("expected a value");
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) return failed("expected digits after the decimal point");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return failed("expected exponent digits");
    }
    out.assign(s_.substr(start, at_ - start));
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

Result<Value> parse_strict(std::string_view text) { return Parser(text).document(); }

std::optional<int64_t> integer_of(const Value& value) {
  if (!value.is(Value::Kind::number)) return std::nullopt;
  const std::string& t = value.text;
  if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

namespace {

// The power of ten of a number's first significant digit (1.5e3 gives 3,
// 0.02 gives -2); a value of zero gives 0.
long long decimal_magnitude(std::string_view t) {
  long long exponent = 0;
  if (auto e = t.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view digits = t.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
    t = t.substr(0, e);
  }
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  auto point = t.find('.');
  long long int_digits = static_cast<long long>(point == std::string_view::npos ? t.size() : point);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.' || t[i] == '0') continue;
    long long position = static_cast<long long>(i) < int_digits ? int_digits - 1 - static_cast<long long>(i)
                                                                : int_digits - static_cast<long long>(i);
    return position + exponent;
  }
  return 0;
}

}  // namespace

std::optional<double> number_of(const Value& value) {
  if (!value.is(Value::Kind::number)) return std::nullopt;
  const std::string& t = value.text;
  double d = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec == std::errc() && end == t.data() + t.size()) return d;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Too large for a double: refused. Too small: read as the nearest subnormal
  // or as zero.
  if (decimal_magnitude(t) > 0) return std::nullopt;
  long double wide = 0;
  auto [wide_end, wide_ec] = std::from_chars(t.data(), t.data() + t.size(), wide);
  if (wide_ec == std::errc() && wide_end == t.data() + t.size()) return static_cast<double>(wide);
  return t[0] == '-' ? -0.0 : 0.0;
}

bool read_text(const Value& value, std::string& out) {
  if (!value.is(Value::Kind::string)) return false;
  out = value.text;
  return true;
}

bool read_optional_text(const Value& value, std::optional<std::string>& out) {
  if (value.is(Value::Kind::null)) {
    out.reset();
    return true;
  }
  if (!value.is(Value::Kind::string)) return false;
  out = value.text;
  return true;
}

bool read_record(const Value& record, std::span<const RecordField> fields,
                 const std::function<bool(size_t field, const Value& value)>& read) {
  if (record.is(Value::Kind::array)) {
    if (record.items.size() != fields.size()) return false;
    for (size_t f = 0; f < fields.size(); ++f)
      if (!read(f, record.items[f])) return false;
    return true;
  }
  if (!record.is(Value::Kind::object)) return false;
  std::vector<bool> seen(fields.size());
  for (const auto& [name, value] : record.members) {
    auto known = std::ranges::find(fields, name, &RecordField::name);
    if (known == fields.end()) continue;
    const auto f = static_cast<size_t>(known - fields.begin());
    if (seen[f] || !read(f, value)) return false;
    seen[f] = true;
  }
  for (size_t f = 0; f < fields.size(); ++f)
    if (!seen[f] && !fields[f].optional) return false;
  return true;
}

}  // namespace corvamote::json
