#pragma once
// The messages the injected page API sends to the native side. A page can post
// anything to the message handler, so each message is checked here: only
// command calls, event emission and window dragging are understood.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvamote::platform::gtk {

struct PageMessage {
  enum class Kind { invoke, emit, start_dragging };
  Kind kind = Kind::invoke;
  // invoke
  std::string command;
  std::string args_json = "{}";
  bool bytes_payload = false;
  // emit
  std::string event;
  std::string payload_json = "null";
};

// Levels of nesting a message may have, its own object included.
inline constexpr int max_page_message_depth = 128;
// The largest message, as JSON text: far above any command's arguments.
inline constexpr size_t max_page_message_bytes = 1024 * 1024;

// Parses the message as JSON text (what the page posted, converted to JSON);
// a longer text than max_page_message_bytes is refused unread.
Result<PageMessage> parse_page_message(std::string_view json);

// Event names are ASCII letters, digits and - / : _ (as in "deep-link://new-url").
bool is_valid_event_name(std::string_view name);

}  // namespace corvamote::platform::gtk
