#include "core/utf8_text.h"

#include <gtest/gtest.h>

namespace corvamote {
namespace {

struct TrimCase {
  const char* in;
  const char* out;
};

class TrimUnicodeWhitespace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicodeWhitespace, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimUnicodeWhitespace,
    ::testing::Values(TrimCase{"  Weekly sync  ", "Weekly sync"}, TrimCase{"   ", ""}, TrimCase{"", ""},
                      TrimCase{"\t\n\v\f\r x \r\n", "x"},
                      // no-break space, ideographic space, line separator, next line, en quad
                      TrimCase{"\u00A0\u3000a b\u2028\u0085\u2000", "a b"},
                      TrimCase{"\u200Bzero-width space is not white space\u200B",
                               "\u200Bzero-width space is not white space\u200B"},
                      TrimCase{"caf\u00E9 ", "caf\u00E9"}, TrimCase{" \xFF ", "\xFF"}));

TEST(ToValidUtf8, ReplacesEachInvalidSequenceAndKeepsTheRest) {
  EXPECT_EQ(to_valid_utf8("/home/ana/Recordings/a.wav"), "/home/ana/Recordings/a.wav");
  EXPECT_EQ(to_valid_utf8("caf\u00E9 \U0001F3A4"), "caf\u00E9 \U0001F3A4");
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\uFFFD");              // a cut sequence counts once
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\uFFFD\uFFFD");        // overlong
  EXPECT_EQ(to_valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
}

}  // namespace
}  // namespace corvamote
