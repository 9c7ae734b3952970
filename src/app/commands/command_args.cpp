/*
 * Reads named arguments out of a command call and words the errors for those that are absent or of
 * the wrong type. The constructor parses the JSON once; text, boolean and optional_text then look
 * a key up through member and check its type. Their failures pass through invalid, which puts the
 * key and the command in front of the reason.
 */
#include "app/commands/command_args.h"

#include <cstdio>

#include "core/json_writer.h"

namespace corvamote::app {

namespace {

// A text quoted and escaped as the error texts show strings.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[16];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // The parser stores non-negative integers as unsigned and negative ones as signed. Reading
    // each in its own type keeps values above the signed 64-bit maximum from turning negative.
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    // The full name is needed because the using declaration above makes json mean the library's
    // type here.
    case json::value_t::number_float: return "floating point `" + corvamote::json::number(value.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

CommandArgs::CommandArgs(const platform::CommandCall& call)
    : command_(call.command), bytes_payload_(call.bytes_payload) {
  if (!bytes_payload_) {
    object_ = nlohmann::json::parse(call.args_json, nullptr, /*allow_exceptions=*/false);
    // Unparsable text and JSON of another kind count as no arguments, so a required key is then
    // reported as missing and an optional one as absent.
    if (!object_.is_object()) object_ = nlohmann::json::object();
  }
}

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason));
}

Error CommandArgs::wrong_type(std::string_view key, const nlohmann::json& found, std::string_view wanted) const {
  return invalid(key, "invalid type: " + describe_unexpected(found) + ", expected " + std::string(wanted));
}

// Has three outcomes: an error for a bytes payload, a null pointer for an absent key, or a pointer
// to the value. The pointer leads into object_, so it must not outlive this object. A key whose
// value is JSON null gives a real pointer, not a null one.
Result<const nlohmann::json*> CommandArgs::member(std::string_view key) const {
  if (bytes_payload_) {
    return invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
  }
  auto it = object_.find(key);
  if (it == object_.end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*it;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto found = member(key);
  if (!found) return Error{found.error()};
  if (!*found) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  // A JSON null counts as present here and ends in "invalid type: null, expected a string".
  if (!(*found)->is_string()) return wrong_type(key, **found, "a string");
  return (*found)->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  auto found = member(key);
  if (!found) return Error{found.error()};
  if (!*found) return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  if (!(*found)->is_boolean()) return wrong_type(key, **found, "a boolean");
  return (*found)->get<bool>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  auto found = member(key);
  if (!found) return Error{found.error()};
  // Absent and null mean the same for an optional argument; an empty string is still a value.
  if (!*found || (*found)->is_null()) return std::optional<std::string>{};
  if (!(*found)->is_string()) return wrong_type(key, **found, "a string");
  return std::optional<std::string>((*found)->get<std::string>());
}

}  // namespace corvamote::app
