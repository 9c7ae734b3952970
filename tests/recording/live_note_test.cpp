/*
 * Pins the exact JSON text of a live note: a whole offset keeps its ".0", quotes in the text are
 * escaped, and NaN, which JSON cannot express, is written as null.
 */
#include "recording/live_note.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvamote::recording {
namespace {

TEST(LiveNoteJson, IsWrittenCompactWithItsThreeMembersInOrder) {
  EXPECT_EQ(live_note_to_json({"Decision made", 12.5, true}),
            R"({"text":"Decision made","offsetSeconds":12.5,"isHighlight":true})");
  EXPECT_EQ(live_note_to_json({"", 3.0, false}), R"({"text":"","offsetSeconds":3.0,"isHighlight":false})");
  EXPECT_EQ(live_note_to_json({"say \"hi\"", std::numeric_limits<double>::quiet_NaN(), false}),
            R"({"text":"say \"hi\"","offsetSeconds":null,"isHighlight":false})");
}

}  // namespace
}  // namespace corvamote::recording
