#include "core/unicode_trim.h"

#include <gtest/gtest.h>

namespace corvamote {
namespace {

struct TrimCase {
  const char* name;
  const char* in;
  const char* out;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimUnicodeWhitespace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicodeWhitespace, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_unicode_whitespace(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrimUnicodeWhitespace,
    ::testing::Values(TrimCase{"spaces_around_words", "  Weekly sync  ", "Weekly sync"},
                      TrimCase{"only_spaces", "   ", ""}, TrimCase{"empty", "", ""},
                      TrimCase{"ascii_controls_around", "\t\n\v\f\r x \r\n", "x"},
                      // no-break space, ideographic space, line separator, next line, en quad
                      TrimCase{"unicode_spaces_around", "\u00A0\u3000a b\u2028\u0085\u2000", "a b"},
                      TrimCase{"zero_width_spaces_kept", "\u200Bzero-width space is not white space\u200B",
                               "\u200Bzero-width space is not white space\u200B"},
                      TrimCase{"accented_last_letter", "caf\u00E9 ", "caf\u00E9"},
                      TrimCase{"invalid_byte_between_spaces", " \xFF ", "\xFF"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace corvamote
