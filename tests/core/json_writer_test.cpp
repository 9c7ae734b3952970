#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvamote::json {
namespace {

TEST(JsonNumber, DoubleTable) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {61.0, "61.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {1700000000123.0, "1700000000123.0"},
      {3.3333333333333335, "3.3333333333333335"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonNumber, FloatIsShortestForItsOwnPrecision) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {0.33333334f, "0.33333334"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(number(c.value), c.text) << c.text;
}

TEST(JsonQuote, EscapesWhatJsonRequires) {
  EXPECT_EQ(quote("plain"), "\"plain\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("line\nnext\ttab\r"), "\"line\\nnext\\ttab\\r\"");
  EXPECT_EQ(quote(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
  EXPECT_EQ(quote("caf\xC3\xA9 \xE2\x80\x94"), "\"caf\xC3\xA9 \xE2\x80\x94\"");
  EXPECT_EQ(quote("</script>"), "\"</script>\"");
}

TEST(JsonQuote, WritesOnlyWellFormedUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
      {"\xFF\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // A broken-off sequence is one replacement; what follows it is kept.
      {"\xE2\x80\"x", "\"\xEF\xBF\xBD\\\"x\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xF0\x9F\x8E\x99 ok", "\"\xF0\x9F\x8E\x99 ok\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(quote(text), json) << json;
}

TEST(JsonObjectWriter, KeepsMemberOrderAndWritesAbsentAsNull) {
  auto text = ObjectWriter()
                  .text("id", "x")
                  .optional_text("team_id", std::nullopt)
                  .optional_text("folder_id", std::string("f"))
                  .boolean("is_recording", false)
                  .f64("duration_seconds", 61.0)
                  .f32("level", 0.1f)
                  .integer("recorded_at_ms", 1700000000000)
                  .raw("live_notes", array({}))
                  .f64("bad", std::nan(""))
                  .finish();
  EXPECT_EQ(text,
            R"({"id":"x","team_id":null,"folder_id":"f","is_recording":false,"duration_seconds":61.0,)"
            R"("level":0.1,"recorded_at_ms":1700000000000,"live_notes":[],"bad":null})");
}

TEST(JsonArray, JoinsItemsInOrder) {
  std::vector<int> items{3, 1, 2};
  EXPECT_EQ(array_of(items, [](int i) { return std::to_string(i); }), "[3,1,2]");
  EXPECT_EQ(array({}), "[]");
}

}  // namespace
}  // namespace corvamote::json
