/*
 * Tests the reading of shortcut texts such as Control+Shift+R into modifier flags and a key name.
 * One table holds texts that must parse, the other texts that must be refused, along with the
 * exact message.
 */
#include "platform/linux/accelerator.h"

#include <gtest/gtest.h>

namespace corvamote::platform::linux {
namespace {

TEST(ParseAccelerator, ReadsModifiersAndKey) {
  const struct {
    const char* text;
    bool control, shift, alt, super;
    const char* key;
  } cases[] = {
      {"Control+Shift+R", true, true, false, false, "r"},
      {"Control+Shift+M", true, true, false, false, "m"},
      {"ctrl+SHIFT+r", true, true, false, false, "r"},
      {"Alt+Super+F5", false, false, true, true, "F5"},
      {"Shift+space", false, true, false, false, "space"},
      {"R", false, false, false, false, "r"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->control, c.control) << c.text;
    EXPECT_EQ(parsed->shift, c.shift) << c.text;
    EXPECT_EQ(parsed->alt, c.alt) << c.text;
    EXPECT_EQ(parsed->super, c.super) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(ParseAccelerator, RefusesMalformedTexts) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "The shortcut \"\" is not of the form Modifier+Key."},
      {"Control++R", "The shortcut \"Control++R\" is not of the form Modifier+Key."},
      {"Control+Shift+", "The shortcut \"Control+Shift+\" is not of the form Modifier+Key."},
      {"Control+Shift", "The shortcut \"Control+Shift\" names no key after its modifiers."},
      {"Hyper+R", "Unknown modifier \"Hyper\" in the shortcut \"Hyper+R\"."},
      {"R+Control", "Unknown modifier \"R\" in the shortcut \"R+Control\"."},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace corvamote::platform::linux
