#include "lib/live_note.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvamote {
namespace {

TEST(LiveNoteJson, IsWrittenCompactWithItsThreeMembersInOrder) {
  EXPECT_EQ(live_note_to_json({"Decision made", 12.5, true}),
            R"({"text":"Decision made","offsetSeconds":12.5,"isHighlight":true})");
  EXPECT_EQ(live_note_to_json({"", 3.0, false}), R"({"text":"","offsetSeconds":3.0,"isHighlight":false})");
  EXPECT_EQ(live_note_to_json({"say \"hi\"", std::numeric_limits<double>::quiet_NaN(), false}),
            R"({"text":"say \"hi\"","offsetSeconds":null,"isHighlight":false})");
}

TEST(LiveNoteJson, TheTreeFormWritesItsMembersInAscendingKeyOrder) {
  EXPECT_EQ(live_note_tree({"a", 1.25, true}).dump(), R"({"isHighlight":true,"offsetSeconds":1.25,"text":"a"})");
  EXPECT_EQ(live_note_tree({"a", std::numeric_limits<double>::infinity(), false}).dump(),
            R"({"isHighlight":false,"offsetSeconds":null,"text":"a"})");
}

struct ReadCase {
  const char* json;
  bool ok;
  const char* text = "";
  double offset = 0.0;
  bool highlight = false;
};

class LiveNoteReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(LiveNoteReader, ReadsObjectsInAnyOrderAndArraysOfThree) {
  const auto& c = GetParam();
  auto note = parse_live_note(c.json);
  ASSERT_EQ(note.ok(), c.ok) << c.json << (note.ok() ? "" : ": " + note.error());
  if (!c.ok) return;
  EXPECT_EQ(note->text, c.text);
  EXPECT_EQ(note->offsetSeconds, c.offset);
  EXPECT_EQ(note->isHighlight, c.highlight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveNoteReader,
    ::testing::Values(ReadCase{R"({"text":"a","offsetSeconds":1.5,"isHighlight":true})", true, "a", 1.5, true},
                      ReadCase{R"({"isHighlight":false,"text":"b","offsetSeconds":2})", true, "b", 2.0, false},
                      ReadCase{R"({"text":"c","offsetSeconds":-1e2,"isHighlight":true,"color":{"x":1,"x":2}})", true,
                               "c", -100.0, true},
                      ReadCase{R"(["d",1.5,true])", true, "d", 1.5, true},
                      ReadCase{R"({"text":"a","offsetSeconds":1.5})", false},
                      ReadCase{R"({"text":"a","text":"b","offsetSeconds":1.5,"isHighlight":true})", false},
                      ReadCase{R"(["a",1.5])", false}, ReadCase{R"(["a",1.5,true,4])", false},
                      ReadCase{R"({"text":1,"offsetSeconds":1.5,"isHighlight":true})", false},
                      ReadCase{R"({"text":"a","offsetSeconds":"1.5","isHighlight":true})", false},
                      ReadCase{R"({"text":"a","offsetSeconds":1.5,"isHighlight":1})", false},
                      ReadCase{R"("a note")", false}, ReadCase{R"({"text":)", false}));

TEST(LiveNoteReader, SaysWhatIsWrong) {
  EXPECT_EQ(parse_live_note(R"({"text":"a","offsetSeconds":1.5})").error(), "missing field `isHighlight`");
  EXPECT_EQ(parse_live_note(R"({"text":"a","text":"b","offsetSeconds":1,"isHighlight":true})").error(),
            "duplicate field `text`");
  EXPECT_EQ(parse_live_note(R"(["a",1.5])").error(), "invalid length 2, expected struct LiveNoteEntry with 3 elements");
}

}  // namespace
}  // namespace corvamote
