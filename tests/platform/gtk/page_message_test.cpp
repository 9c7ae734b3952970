/*
 * Pins down how JSON text sent by a page becomes a PageMessage, and which error text answers each
 * kind of refusal. Accepted messages carry their arguments or payload on as JSON text, with fixed
 * defaults for members the page left out. The size limit is tested ahead of parsing, and the
 * nesting limit applies to commands and events alike.
 */
#include "platform/gtk/page_message.h"

#include <gtest/gtest.h>

namespace corvamote::platform::gtk {
namespace {

TEST(PageMessageTest, ReadsTheThreeKindsOfCall) {
  // The members after json are the expected result, including the defaults of fields the message's
  // kind does not use: an emit still has args_json "{}", and an invoke still has payload_json
  // "null".
  struct Case {
    std::string json;
    PageMessage::Kind kind;
    std::string command, args_json;
    bool bytes;
    std::string event, payload_json;
  };
  using K = PageMessage::Kind;
  const std::vector<Case> cases{
      {R"({"kind":"invoke","command":"add_live_note","args":{"text":"a","isHighlight":true}})", K::invoke,
       "add_live_note", R"({"isHighlight":true,"text":"a"})", false, "", "null"},
      {R"({"kind":"invoke","command":"list_history"})", K::invoke, "list_history", "{}", false, "", "null"},
      {R"({"kind":"invoke","command":"list_history","args":null})", K::invoke, "list_history", "{}", false, "", "null"},
      {R"({"kind":"invoke","command":"x","args":[1,2]})", K::invoke, "x", "[1,2]", false, "", "null"},
      {R"({"kind":"invoke","command":"x","args":null,"bytes":true})", K::invoke, "x", "{}", true, "", "null"},
      {R"({"kind":"emit","event":"hotkey-toggle-recording","payload":{}})", K::emit, "", "{}", false,
       "hotkey-toggle-recording", "{}"},
      {R"({"kind":"emit","event":"deep-link://new-url"})", K::emit, "", "{}", false, "deep-link://new-url", "null"},
      {R"({"kind":"emit","event":"e","payload":"\u00e9\"<"})", K::emit, "", "{}", false, "e", "\"\u00e9\\\"<\""},
      {R"({"kind":"start_dragging"})", K::start_dragging, "", "{}", false, "", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto message = parse_page_message(c.json);
    // An assertion, not an expectation, because the lines below dereference the message.
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args_json, c.args_json);
    EXPECT_EQ(message->bytes_payload, c.bytes);
    EXPECT_EQ(message->event, c.event);
    EXPECT_EQ(message->payload_json, c.payload_json);
  }
}

TEST(PageMessageTest, RefusesEverythingElse) {
  // The cases go from the outside in: first values that are no object or have no textual kind,
  // then known kinds whose name is missing, of the wrong type or malformed, then unknown kinds.
  // The last group names the refused kind in its error, so set_position is reported as such
  // whatever its other members hold.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"null", "The page sent a message the window shell does not understand."},
      {"\"invoke\"", "The page sent a message the window shell does not understand."},
      {"{}", "The page sent a message the window shell does not understand."},
      {R"({"kind":1})", "The page sent a message the window shell does not understand."},
      {R"({"kind":"invoke"})", "A command call needs the command's name."},
      {R"({"kind":"invoke","command":7})", "A command call needs the command's name."},
      {R"({"kind":"emit","event":"bad name"})", "Event names may only hold letters, digits and - / : _."},
      {R"({"kind":"emit","event":""})", "Event names may only hold letters, digits and - / : _."},
      {R"({"kind":"emit"})", "Event names may only hold letters, digits and - / : _."},
      {R"({"kind":"close"})", "The window shell does not allow the call close."},
      {R"({"kind":"set_position","x":0})", "The window shell does not allow the call set_position."},
  };
  for (const auto& [json, error] : cases) {
    SCOPED_TRACE(json);
    auto message = parse_page_message(json);
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), error);
  }
}

TEST(PageMessageTest, RefusesMessagesNestedTooDeeply) {
  // Puts depth arrays inside one another as the value of the given member. With member "args" and
  // depth 2 the message ends in "args":[[]]}.
  const auto nested = [](const std::string& kind_and_name, const std::string& member, size_t depth) {
    return "{" + kind_and_name + ",\"" + member + "\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // The message's own object is one level, its argument the rest.
  auto deepest = parse_page_message(nested(R"("kind":"invoke","command":"x")", "args", 127));
  ASSERT_TRUE(deepest) << deepest.error();
  // 127 opening and 127 closing brackets make 254 characters, so the argument came through whole
  // at the greatest depth allowed.
  EXPECT_EQ(deepest->args_json.size(), 254u);

  // With the enclosing object, 128 arrays make 129 levels, the first depth past the limit. The
  // depth of 100,000 would put a parser that recurses per level at risk of exhausting its stack,
  // so it has to be turned away as an ordinary error.
  for (size_t depth : {128, 100'000}) {
    for (const auto& message : {nested(R"("kind":"invoke","command":"x")", "args", depth),
                                nested(R"("kind":"emit","event":"e")", "payload", depth)}) {
      auto refused = parse_page_message(message);
      ASSERT_FALSE(refused) << depth;
      EXPECT_EQ(refused.error(), "The page sent a message nested more than 128 levels deep.");
    }
  }
}

TEST(PageMessageTest, RefusesAMessageLargerThanOneMebibyteUnread) {
  // The same message with an empty title. Its length is the overhead around the title, so filling
  // the title with the limit minus that length gives a message of exactly the limit.
  const std::string frame = R"({"kind":"invoke","command":"start_recording","args":{"title":""}})";
  const std::string largest = R"({"kind":"invoke","command":"start_recording","args":{"title":")" +
                              std::string(max_page_message_bytes - frame.size(), 'x') + R"("}})";
  ASSERT_EQ(largest.size(), max_page_message_bytes);
  auto read = parse_page_message(largest);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->command, "start_recording");

  // One byte more, or 50 MB, is refused before it is read: even a message
  // that would not read at all gets this answer.
  for (const auto& message : {largest + " ", std::string(50'000'000, '[')}) {
    // The run of 50 million brackets is also too deep and never closed. Getting the size error for
    // it shows that the size is looked at first.
    auto refused = parse_page_message(message);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The page sent a message larger than 1 MiB.");
  }
}

TEST(PageMessageTest, EventNames) {
  for (const char* name : {"a", "history-updated", "deep-link://new-url", "A_b:9"}) EXPECT_TRUE(is_valid_event_name(name)) << name;
  // The trailing newline is listed because some pattern matchers let an end anchor match before
  // it. The accented letter shows that letters means ASCII letters here.
  for (const char* name : {"", "a b", "a.b", "é", "a\n"}) EXPECT_FALSE(is_valid_event_name(name)) << name;
}

}  // namespace
}  // namespace corvamote::platform::gtk
