#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/utf8.h"

namespace corvamote::json {

namespace {

// Lays out the shortest round-trip digits the way the services' own JSON
// writers do: plain decimals for moderate exponents, otherwise d.ddde±x.
template <class Float>
std::string shortest(Float value, int max_plain_exponent) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  auto exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= max_plain_exponent) {
    out += digits;
    out.append(static_cast<size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= max_plain_exponent) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace

std::string number(double value) { return shortest(value, 16); }
std::string number(float value) { return shortest(value, 13); }

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // The files' readers refuse a whole file for one ill-formed sequence.
      const utf8::Decoded sequence = utf8::decode_one(text.substr(i));
      if (sequence.valid) {
        out.append(text.substr(i, sequence.length));
      } else {
        out += "\xEF\xBF\xBD";
      }
      i += sequence.length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void ObjectWriter::key(std::string_view name) {
  if (out_.size() > 1) out_ += ',';
  out_ += quote(name);
  out_ += ':';
}

ObjectWriter& ObjectWriter::text(std::string_view name, std::string_view value) {
  key(name);
  out_ += quote(value);
  return *this;
}

ObjectWriter& ObjectWriter::optional_text(std::string_view name, const std::optional<std::string>& value) {
  return value ? text(name, *value) : null(name);
}

ObjectWriter& ObjectWriter::boolean(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::f64(std::string_view name, double value) {
  key(name);
  out_ += number(value);
  return *this;
}

ObjectWriter& ObjectWriter::f32(std::string_view name, float value) {
  key(name);
  out_ += number(value);
  return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view name, int64_t value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view name) {
  key(name);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view name, std::string_view json_text) {
  key(name);
  out_ += json_text;
  return *this;
}

std::string ObjectWriter::finish() {
  out_ += '}';
  return std::move(out_);
}

std::string array(const std::vector<std::string>& json_texts) {
  std::string out = "[";
  for (size_t i = 0; i < json_texts.size(); ++i) {
    if (i) out += ',';
    out += json_texts[i];
  }
  out += ']';
  return out;
}

}  // namespace corvamote::json
