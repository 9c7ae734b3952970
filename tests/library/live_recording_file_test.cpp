/*
 * Follows the small JSON file that holds the title and notes of a recording while it runs: written
 * under the recording's id, read back for recovery, and removed once history.json holds that
 * recording. The removal test ties it to the history store, where a successful upsert deletes the
 * file and a failed one leaves it. The tests share a temporary data home, and file_of gives the
 * path at which they expect each file.
 */
#include "library/live_recording_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "library/history_item.h"
#include "library/history_store.h"
#include "support/temp_data_home.h"

namespace corvamote::library {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Mixes characters outside ASCII, quotes and a note with empty text, so escaping and empty values
// are tested on the way out and back.
const LiveRecordingNotes quarterly{"Quarterly review \u00B7 \u4F1A\u8B70 \"Q3\"",
                                   {{"Budget agreed", 12.5, false}, {"Key moment", 30.25, true}, {"", 31.0, false}}};

class LiveRecordingFile : public ::testing::Test {
 protected:
  fs::path file_of(const std::string& id) const { return home.data_dir() / "live-recordings" / (id + ".json"); }

  testing::TempDataHome home;
};

TEST_F(LiveRecordingFile, KeepsTheTitleAndNotesInTheDataFolderAsAHistoryItemHoldsThem) {
  ASSERT_TRUE(write_live_recording_file("rec-1", quarterly).ok());

  // Not among the recordings: the Recordings folder is the person's.
  EXPECT_FALSE(fs::exists(home.recordings() / "rec-1.json"));
  HistoryItem item;
  item.live_notes = quarterly.live_notes;
  const std::string item_json = history_item_to_json(item);
  // The expected notes are cut from a serialised history item, from "live_notes": up to the comma
  // before "sync_state". The test thus demands the same note format in both files without spelling
  // it out.
  const std::string notes_json = item_json.substr(item_json.find("\"live_notes\":"));
  EXPECT_EQ(read_text(file_of("rec-1")),
            "{\"title\":\"Quarterly review \u00B7 \u4F1A\u8B70 \\\"Q3\\\"\"," +
                notes_json.substr(0, notes_json.find(",\"sync_state\"")) + "}");

  auto read = read_live_recording_file("rec-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->title, quarterly.title);
  ASSERT_EQ(read->live_notes.size(), 3u);
  EXPECT_EQ(read->live_notes[1].text, "Key moment");
  EXPECT_EQ(read->live_notes[1].offsetSeconds, 30.25);
  EXPECT_TRUE(read->live_notes[1].isHighlight);

  // Each write replaces the whole file.
  ASSERT_TRUE(write_live_recording_file("rec-1", {"Quarterly review", {}}).ok());
  read = read_live_recording_file("rec-1");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->live_notes.empty());
  EXPECT_FALSE(fs::exists(file_of("rec-1").string() + ".tmp"));
}

TEST_F(LiveRecordingFile, AFileThatIsMissingOrDoesNotReadGivesNothing) {
  EXPECT_FALSE(read_live_recording_file("never-written"));
  // Most rows are valid JSON or close to it, and fail for one missing or mistyped part. Both
  // members are required, and one unreadable note makes the whole file give nothing.
  const std::pair<const char*, const char*> broken[] = {
      {"empty", ""},
      {"cut off", R"({"title":"T","live_notes":[{"text":"a","offsetSeconds":1)"},
      {"no notes", R"({"title":"T"})"},
      {"a note without its time", R"({"title":"T","live_notes":[{"text":"a","isHighlight":false}]})"},
      {"a number for the title", R"({"title":5,"live_notes":[]})"},
      {"not an object", R"(["T",[]])" "x"},
  };
  fs::create_directories(file_of("x").parent_path());
  for (const auto& [name, text] : broken) {
    std::ofstream(file_of("broken"), std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(read_live_recording_file("broken")) << name;
  }
}

// The file goes once the history holds the recording, and not before: while
// history.json cannot be written, the file is all a recovery would have.
TEST_F(LiveRecordingFile, GoesOnceTheHistoryFileHoldsItsRecording) {
  ASSERT_TRUE(write_live_recording_file("stopped", quarterly).ok());
  ASSERT_TRUE(write_live_recording_file("still-running", quarterly).ok());
  HistoryItem item;
  item.id = "stopped";
  item.title = quarterly.title;
  item.live_notes = quarterly.live_notes;
  item.sync_state = "failed";

  auto history = load_history_state();
  fs::create_directories(home.data_dir() / "history.json");  // a folder in the file's place
  // The item enters the list in memory, but history.json cannot be written, and that alone keeps
  // the live file in place.
  upsert_history_item(*history, item);
  EXPECT_TRUE(fs::exists(file_of("stopped")));

  fs::remove(home.data_dir() / "history.json");
  // The same item again is a replacement, and this time the write succeeds. Its sync state is
  // still failed, so the removal depends on the saved history and not on the upload. The other
  // recording's file stays because its id is not in the history.
  upsert_history_item(*history, item);
  EXPECT_FALSE(fs::exists(file_of("stopped")));
  EXPECT_TRUE(fs::exists(file_of("still-running")));

  remove_live_recording_file("still-running");
  EXPECT_FALSE(fs::exists(file_of("still-running")));
}

}  // namespace
}  // namespace corvamote::library
