#include "platform/gtk/page_message.h"

#include <nlohmann/json.hpp>
#include <string>

namespace corvamote::platform::gtk {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

Result<PageMessage> parse_page_message(std::string_view json) {
  if (json.size() > max_page_message_bytes) return fail("The page sent a message larger than 1 MiB.");
  // Writing a value out again recurses once per level: a deeper message is
  // refused while it is read, before anything of it is built.
  bool too_deep = false;
  auto within_depth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= max_page_message_depth) too_deep = true;
    return !too_deep;
  };
  auto message = nlohmann::json::parse(json, within_depth, /*allow_exceptions=*/false);
  if (too_deep) {
    return fail("The page sent a message nested more than " + std::to_string(max_page_message_depth) +
                " levels deep.");
  }
  if (!message.is_object()) return fail("The page sent a message the window shell does not understand.");
  auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string())
    return fail("The page sent a message the window shell does not understand.");

  PageMessage parsed;
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "invoke") {
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return fail("A command call needs the command's name.");
    parsed.kind = PageMessage::Kind::invoke;
    parsed.command = command->get<std::string>();
    auto bytes = message.find("bytes");
    parsed.bytes_payload = bytes != message.end() && bytes->is_boolean() && bytes->get<bool>();
    auto args = message.find("args");
    if (!parsed.bytes_payload && args != message.end() && !args->is_null()) parsed.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return parsed;
  }
  if (name == "emit") {
    auto event = message.find("event");
    if (event == message.end() || !event->is_string() || !is_valid_event_name(event->get_ref<const std::string&>()))
      return fail("Event names may only hold letters, digits and - / : _.");
    parsed.kind = PageMessage::Kind::emit;
    parsed.event = event->get<std::string>();
    auto payload = message.find("payload");
    if (payload != message.end()) parsed.payload_json = payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return parsed;
  }
  if (name == "start_dragging") {
    parsed.kind = PageMessage::Kind::start_dragging;
    return parsed;
  }
  return fail("The window shell does not allow the call " + name + ".");
}

}  // namespace corvamote::platform::gtk
