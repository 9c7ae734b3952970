#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/utf8.h"

namespace corvamote {
namespace {

TEST(Base64Standard, PadsAndUsesTheStandardAlphabet) {
  EXPECT_EQ(base64_standard(""), "");
  EXPECT_EQ(base64_standard("a"), "YQ==");
  EXPECT_EQ(base64_standard("ab"), "YWI=");
  EXPECT_EQ(base64_standard("abc"), "YWJj");
  EXPECT_EQ(base64_standard(std::string("\xFB\xFF\xBF", 3)), "+/+/");
  EXPECT_EQ(base64_standard(std::string(100, 'x')).find('\n'), std::string::npos);
}

TEST(Utf8, ReplacesIllFormedParts) {
  EXPECT_EQ(utf8::lossy("zoom.exe"), "zoom.exe");
  EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence stands for one replacement character.
  EXPECT_EQ(utf8::lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(utf8::lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

TEST(Utf8, LowersAsciiOnly) {
  EXPECT_EQ(utf8::ascii_lower("ZOOM.Exe"), "zoom.exe");
  EXPECT_EQ(utf8::ascii_lower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

}  // namespace
}  // namespace corvamote
