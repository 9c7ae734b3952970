#include "core/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvamote::json {
namespace {

using Kind = Value::Kind;

struct Case {
  const char* name;
  std::string text;
  bool valid;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StrictJsonDocuments : public ::testing::TestWithParam<Case> {};

TEST_P(StrictJsonDocuments, AcceptsOrRefuses) {
  EXPECT_EQ(parse_strict(GetParam().text).ok(), GetParam().valid) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrictJsonDocuments,
    ::testing::Values(
        Case{"empty_array", "[]", true},
        Case{"space_around", " \t\r\n[1, 2]\n\r\t ", true},
        Case{"nested", R"({"a":[{"b":null},true,false,"x",-0.5e+3]})", true},
        Case{"repeated_member_kept", R"({"a":1,"a":2})", true},
        Case{"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", true},
        Case{"raw_utf8", "[\"\xC3\xA9\"]", true},
        Case{"empty_text", "", false},
        Case{"only_space", "  \n ", false},
        Case{"byte_order_mark", "\xEF\xBB\xBF[]", false},
        Case{"second_value", "[] []", false},
        Case{"stray_character", "[]x", false},
        Case{"trailing_nul", std::string("[]\0", 3), false},
        Case{"form_feed_is_not_space", "[]\f", false},
        Case{"trailing_comma", "[1,]", false},
        Case{"single_quotes", "['a']", false},
        Case{"leading_zero", "[01]", false},
        Case{"bare_point", "[1.]", false},
        Case{"plus_sign", "[+1]", false},
        Case{"nan", "[NaN]", false},
        Case{"control_character", "[\"a\tb\"]", false},
        Case{"bad_escape", R"(["\x"])", false},
        Case{"lone_leading_surrogate", R"(["\ud83d"])", false},
        Case{"lone_trailing_surrogate", R"(["\ude00"])", false},
        Case{"invalid_utf8", "[\"\xC3\x28\"]", false},
        Case{"overlong_utf8", "[\"\xC0\xAF\"]", false},
        Case{"encoded_surrogate", "[\"\xED\xA0\x80\"]", false},
        Case{"unterminated", "[1,2", false},
        Case{"too_deep", std::string(200, '[') + std::string(200, ']'), false},
        Case{"deep_enough", std::string(128, '[') + std::string(128, ']'), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictJson, KeepsMembersInOrderWithRepeats) {
  auto v = parse_strict(R"({"b":1,"a":"x","b":true})");
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[1].second.text, "x");
  EXPECT_TRUE(v->members[2].second.is(Kind::boolean));
}

TEST(StrictJson, DecodesEscapesToUtf8) {
  auto v = parse_strict(R"(["\u00e9\ud83d\ude00\n"])");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->items[0].text, "\xC3\xA9\xF0\x9F\x98\x80\n");
}

TEST(StrictJson, IntegersAreOnlyWhatIsWrittenAsOne) {
  auto read = [](const char* text) { return integer_of(parse_strict(text).value().items[0]); };
  EXPECT_EQ(read("[1714572180000]"), 1714572180000);
  EXPECT_EQ(read("[-42]"), -42);
  EXPECT_EQ(read("[9223372036854775807]"), INT64_MAX);
  EXPECT_EQ(read("[-9223372036854775808]"), INT64_MIN);
  EXPECT_EQ(read("[9223372036854775808]"), std::nullopt);
  EXPECT_EQ(read("[5.0]"), std::nullopt);
  EXPECT_EQ(read("[5e0]"), std::nullopt);
  EXPECT_EQ(read("[\"5\"]"), std::nullopt);
}

TEST(StrictJson, NumbersReadAsDoubles) {
  auto read = [](const char* text) { return number_of(parse_strict(text).value().items[0]); };
  EXPECT_EQ(read("[61]"), 61.0);
  EXPECT_EQ(read("[313.875]"), 313.875);
  EXPECT_EQ(read("[-1.5E2]"), -150.0);
  EXPECT_EQ(read("[1e-400]"), 0.0);
  EXPECT_EQ(read("[-1e-5000]"), 0.0);
  EXPECT_EQ(read("[0.001e400]"), std::nullopt);
  EXPECT_EQ(read("[1e400]"), std::nullopt);
  EXPECT_EQ(read("[true]"), std::nullopt);
  auto subnormal = read("[4.9406564584124654e-324]");
  ASSERT_TRUE(subnormal);
  EXPECT_EQ(*subnormal, std::nextafter(0.0, 1.0));
}

}  // namespace
}  // namespace corvamote::json
