/*
 * Pins the JSON text of a stored session in both directions. The writer's output is compared byte
 * for byte and read back, and a table of texts then fixes what the reader takes and refuses. The
 * reader accepts an object, matched by member name, or an array, matched by position. A refused
 * text gives an empty optional without a reason.
 */
#include "accounts/stored_session.h"

#include <gtest/gtest.h>

namespace corvamote::accounts {
namespace {

// All optional members are set and all six values differ, so a member written or read in the wrong
// place fails the comparison.
const StoredSession kFull{"acc", "ref", "idt", 1700000000123, "a@b.c", "client"};

TEST(StoredSessionJson, WritesAllSixMembersInOrder) {
  EXPECT_EQ(stored_session_to_json(kFull),
            R"({"access_token":"acc","refresh_token":"ref","id_token":"idt","expires_at_ms":1700000000123,)"
            R"("email":"a@b.c","client_id":"client"})");
  EXPECT_EQ(stored_session_to_json({"a\"\\\n\x01/é", std::nullopt, std::nullopt, -5, std::nullopt, "c"}),
            R"({"access_token":"a\"\\\n\u0001/é","refresh_token":null,"id_token":null,"expires_at_ms":-5,)"
            R"("email":null,"client_id":"c"})");
}

TEST(StoredSessionJson, ReadsBackWhatItWrites) {
  EXPECT_EQ(parse_stored_session(stored_session_to_json(kFull)), kFull);
}

TEST(StoredSessionJson, ReaderRules) {
  struct Case {
    const char* text;
    std::optional<StoredSession> result;
  };
  const StoredSession minimal{"a", std::nullopt, std::nullopt, 5, std::nullopt, "c"};
  // Null and absent mean the same for the three optional members, and unknown members are skipped
  // even when repeated, but a repeated access_token is refused. The expiry must be written as an
  // integer that fits 64 signed bits: 9223372036854775807 passes, one more fails, and so does 5.0
  // although its value is whole. The array form needs exactly six values. A leading byte order
  // mark, text after the value and a byte that is not UTF-8 are refused too.
  const Case cases[] = {
      {R"({"access_token":"a","expires_at_ms":5,"client_id":"c"})", minimal},
      {R"( { "client_id" : "c" , "expires_at_ms":5 ,"access_token":"a"}	)", minimal},
      {R"({"access_token":"a","expires_at_ms":5,"client_id":"c","extra":{"x":[1,{"y":null}]},"other":7})", minimal},
      {R"({"access_token":"a","expires_at_ms":5,"client_id":"c","extra":1,"extra":2})", minimal},
      {R"({"access_token":"a","refresh_token":null,"id_token":null,"expires_at_ms":5,"email":null,"client_id":"c"})",
       minimal},
      {R"(["acc","ref","idt",1700000000123,"a@b.c","client"])", kFull},
      {R"(["a",null,null,5,null,"c"])", minimal},
      {R"({"access_token":"a","expires_at_ms":9223372036854775807,"client_id":"c"})",
       StoredSession{"a", std::nullopt, std::nullopt, INT64_MAX, std::nullopt, "c"}},
      {R"({"access_token":"a","expires_at_ms":-9223372036854775808,"client_id":"c"})",
       StoredSession{"a", std::nullopt, std::nullopt, INT64_MIN, std::nullopt, "c"}},
      // Invalid.
      {R"({"access_token":"a","expires_at_ms":5.0,"client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","expires_at_ms":5e0,"client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","expires_at_ms":"5","client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","expires_at_ms":9223372036854775808,"client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","expires_at_ms":-9223372036854775809,"client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","access_token":"b","expires_at_ms":5,"client_id":"c"})", std::nullopt},
      {R"({"access_token":null,"expires_at_ms":5,"client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","expires_at_ms":5})", std::nullopt},
      {R"({"Access_Token":"a","expires_at_ms":5,"client_id":"c"})", std::nullopt},
      {R"({"access_token":"a","email":7,"expires_at_ms":5,"client_id":"c"})", std::nullopt},
      {R"({"access_token":["a"],"expires_at_ms":5,"client_id":"c"})", std::nullopt},
      {R"(["a",null,null,5,null])", std::nullopt},
      {R"(["a",null,null,5,null,"c","x"])", std::nullopt},
      {R"(["a",null,null,5,null,["c"]])", std::nullopt},
      {"\xEF\xBB\xBF{\"access_token\":\"a\",\"expires_at_ms\":5,\"client_id\":\"c\"}", std::nullopt},
      {R"({"access_token":"a","expires_at_ms":5,"client_id":"c"} x)", std::nullopt},
      {"{\"access_token\":\"\xFF\",\"expires_at_ms\":5,\"client_id\":\"c\"}", std::nullopt},
      {R"("just text")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stored_session(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace corvamote::accounts
