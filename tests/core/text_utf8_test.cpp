#include "core/text_utf8.h"

#include <gtest/gtest.h>

namespace corvamote::text {
namespace {

TEST(Utf8Lossy, ReplacesEachIllFormedSequenceOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                // overlong lead bytes are never valid
      {"\xE2\x82", r},                    // a truncated sequence is one replacement
      {"\xE2\x82" "A", r + "A"},
      {"\xED\xA0\x80", r + r + r},        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(from_utf8_lossy(c.in), c.out);
}

TEST(MessageExcerpt, KeepsTheFirstCharactersWholeAndMarksWhatIsLeftOut) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::string more = "\xE2\x80\xA6";
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"abcd", "abc" + more},
      {"ab\xC3\xA9", "ab\xC3\xA9"},
      {"ab\xC3\xA9\xC3\xA9", "ab\xC3\xA9" + more},                   // never half a character
      {"a\xF0\x9F\x98\x80" "bc", "a\xF0\x9F\x98\x80" "b" + more},  // four bytes, one character
      {"\xFF\xFF\xFF\xFF", r + r + r + more},                        // each ill-formed byte one U+FFFD
      {"ab\xE2\x82", "ab" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt_for_message(c.in, 3), c.out) << c.in;
}

}  // namespace
}  // namespace corvamote::text
