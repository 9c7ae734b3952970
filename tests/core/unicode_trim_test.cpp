#include "core/unicode_trim.h"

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

}  // namespace
}  // namespace corvamote
