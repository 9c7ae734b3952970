#include "upload/sorted_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvamote::upload {
namespace {

TEST(SortedJsonObject, WritesMembersInAscendingByteOrderWhateverTheOrderAdded) {
  auto text = SortedJsonObject()
                  .text("title", "T")
                  .integer("recordedAt", -5)
                  .unsigned_integer("fileSizeBytes", 18446744073709551615u)
                  .boolean("isHighlight", false)
                  .text("Zeta", "capital letters sort first")
                  .raw("liveNotes", "[]")
                  .text("_under", "after capitals, before small letters")
                  .finish();
  EXPECT_EQ(text,
            R"({"Zeta":"capital letters sort first","_under":"after capitals, before small letters",)"
            R"("fileSizeBytes":18446744073709551615,"isHighlight":false,"liveNotes":[],"recordedAt":-5,"title":"T"})");
}

TEST(SortedJsonObject, WritesFloatsInTheirShortestFormAndNonFiniteAsNull) {
  struct Case {
    double value;
    const char* json;
  };
  for (auto [value, json] : {Case{60.0, "60.0"}, Case{0.1, "0.1"}, Case{61.25, "61.25"}, Case{0.0009, "0.0009"},
                             Case{std::numeric_limits<double>::quiet_NaN(), "null"},
                             Case{std::numeric_limits<double>::infinity(), "null"}}) {
    EXPECT_EQ(SortedJsonObject().f64("d", value).finish(), std::string(R"({"d":)") + json + "}") << value;
  }
}

TEST(SortedJsonObject, EscapesTextsAndKeepsNonAsciiAsItIs) {
  EXPECT_EQ(SortedJsonObject().text("t", "a\"b\\c\nd/é").finish(), R"({"t":"a\"b\\c\nd/é"})");
  EXPECT_EQ(SortedJsonObject().finish(), "{}");
}

}  // namespace
}  // namespace corvamote::upload