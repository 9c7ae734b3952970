/*
 * Exercises the recording history from its JSON text on disk to the list in memory and back. A
 * test typically puts a file in a temporary data home, loads a state from it, upserts items and
 * then compares the list with what the file now holds. The order matters, because loading reads
 * the file once and later upserts work on the loaded list and rewrite the file from it. Many
 * failures are staged by creating a folder where the store wants to write a file, and lifted by
 * removing it. Other tests cover a poisoned lock, several threads, and a process killed while
 * writing.
 */
#include "library/history_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/command_harness.h"
#include "support/temp_data_home.h"

namespace corvamote::library {
namespace {

namespace fs = std::filesystem;

// Builds a complete item that differs from others only by id and title. The team, folder and sync
// error stay unset, so they are written as null, and the file path is only text: no such recording
// exists unless a test creates one.
HistoryItem item(const std::string& id, const std::string& title = "Meeting") {
  HistoryItem i;
  i.id = id;
  i.title = title;
  i.file_path = "/recordings/" + id + ".wav";
  i.recorded_at_ms = 1714572180000;
  i.duration_seconds = 61;
  i.destination_label = "Personal";
  i.target_kind = "personal";
  i.live_notes = {{"Budget", 12.5, false}, {"Key moment", 30.25, true}};
  i.sync_state = "synced";
  return i;
}

// Index 0 stands for the newest item, since insertions go to the front and cuts are made at the
// back. With a count of 50 the oldest is therefore old-49.
std::vector<HistoryItem> items(int count, const std::string& prefix = "old-") {
  std::vector<HistoryItem> list;
  for (int n = 0; n < count; ++n) list.push_back(item(prefix + std::to_string(n)));
  return list;
}

std::vector<std::string> ids(const std::vector<HistoryItem>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.id);
  return out;
}

// A file that cannot be opened reads as an empty string, so a test that expects text also fails
// when the file is missing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  fs::path file() const { return home.data_dir() / "history.json"; }
  // Parses the file without going through a state, so it shows what was saved and not what is in
  // memory. A file that does not read gives an empty list here, the same as a file holding [].
  std::vector<HistoryItem> file_items() const { return read_history_file(read_text(file())).value_or(std::vector<HistoryItem>{}); }

  testing::TempDataHome home;
};

// ---- the reading rules, one file each ----

const std::string valid_item =
    R"({"id":"a","title":"T","file_path":"/r/a.wav","recorded_at_ms":1714572180000,"duration_seconds":61.5,)"
    R"("destination_label":"Personal","target_kind":"personal","team_id":null,"folder_id":null,)"
    R"("live_notes":[{"text":"n","offsetSeconds":1.5,"isHighlight":false}],"sync_state":"synced","sync_error":null})";
// The one note of valid_item.
const std::string note = R"({"text":"n","offsetSeconds":1.5,"isHighlight":false})";

// Changes only the first occurrence: replacing "a" by "b" in valid_item alters the id, which comes
// first. Text that is not found throws, because a case left unchanged would otherwise test the
// plain fixture under another name.
std::string with(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

struct FileCase {
  const char* name;
  std::string content;
  size_t items;  // 0 also for a file that counts as empty
};

// GoogleTest finds this overload by argument lookup and prints the case name in place of the raw
// content of the struct.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class HistoryFileRules : public HistoryStoreTest, public ::testing::WithParamInterface<FileCase> {};

// Only the count is compared, so a refused file and an empty array both pass as 0. The byte
// comparison afterwards covers refused files too: they stay as they were after a load.
TEST_P(HistoryFileRules, LoadsOrCountsAsEmpty) {
  write_text(file(), GetParam().content);
  auto state = load_history_state();
  EXPECT_EQ(list_history(*state).size(), GetParam().items);
  EXPECT_EQ(read_text(file()), GetParam().content) << "loading never writes";
}

// The twelve values stand in the order in which the object form lists its members, and the note is
// likewise an array of its three values. With no names to go by, position alone gives each value
// its meaning, so eleven or thirteen values make the item unreadable.
const std::string array_form =
    R"(["a","T","/r/a.wav",1714572180000,61.5,"Personal","team","t1",null,[["n",1.5,true]],"failed","boom"])";

// Reading is all or nothing: one bad item empties the whole list. Unknown members are skipped,
// even when repeated, but must still be valid JSON, while a known name may appear once and only in
// its exact case. The team, the folder and the sync error may be absent; other members may not.
// The recording time must be a plain integer that fits 64 signed bits, so 1714572180000.0 is
// refused and so is 9223372036854775808, one past the maximum. The duration takes any JSON number,
// such as 61 or 6.15E1.
INSTANTIATE_TEST_SUITE_P(
    Table, HistoryFileRules,
    ::testing::Values(
        FileCase{"one_item", "[" + valid_item + "]", 1},
        FileCase{"space_around", " \r\n\t[" + valid_item + "," + with(valid_item, R"("a")", R"("b")") + "] \n", 2},
        FileCase{"empty_array", "[]", 0},
        FileCase{"empty_file", "", 0},
        FileCase{"only_space", " \n \n", 0},
        FileCase{"top_level_object", valid_item, 0},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF[" + valid_item + "]", 0},
        FileCase{"text_after_array", "[" + valid_item + "]x", 0},
        FileCase{"second_array", "[" + valid_item + "][]", 0},
        FileCase{"members_in_any_order",
                 R"([{"sync_error":null,"live_notes":[],"sync_state":"x","target_kind":"?","destination_label":"",)"
                 R"("duration_seconds":0,"recorded_at_ms":-5,"file_path":"","title":"","id":"z"}])",
                 1},
        FileCase{"optional_members_missing",
                 "[" + with(with(with(valid_item, R"("team_id":null,)", ""), R"("folder_id":null,)", ""),
                            R"(,"sync_error":null)", "") + "]",
                 1},
        FileCase{"unknown_member", "[" + with(valid_item, R"("id":"a",)", R"("id":"a","extra":{"x":[1,{}]},)") + "]", 1},
        FileCase{"unknown_member_twice",
                 "[" + with(valid_item, R"("id":"a",)", R"("id":"a","extra":1,"extra":2,)") + "]", 1},
        FileCase{"unknown_member_bad_json", "[" + with(valid_item, R"("id":"a",)", R"("id":"a","extra":tru,)") + "]", 0},
        FileCase{"id_twice", "[" + with(valid_item, R"("id":"a",)", R"("id":"a","id":"a",)") + "]", 0},
        FileCase{"optional_twice", "[" + with(valid_item, R"("team_id":null,)", R"("team_id":null,"team_id":"t",)") + "]", 0},
        FileCase{"name_in_other_case", "[" + with(valid_item, R"("id":"a",)", R"("ID":"a",)") + "]", 0},
        FileCase{"live_notes_missing", "[" + with(valid_item, R"("live_notes":[{"text":"n","offsetSeconds":1.5,"isHighlight":false}],)", "") + "]", 0},
        FileCase{"title_null", "[" + with(valid_item, R"("title":"T")", R"("title":null)") + "]", 0},
        FileCase{"title_number", "[" + with(valid_item, R"("title":"T")", R"("title":7)") + "]", 0},
        FileCase{"team_id_number", "[" + with(valid_item, R"("team_id":null)", R"("team_id":1)") + "]", 0},
        FileCase{"recorded_at_with_fraction", "[" + with(valid_item, "1714572180000", "1714572180000.0") + "]", 0},
        FileCase{"recorded_at_with_exponent", "[" + with(valid_item, "1714572180000", "1.71457218e12") + "]", 0},
        FileCase{"recorded_at_out_of_range", "[" + with(valid_item, "1714572180000", "9223372036854775808") + "]", 0},
        FileCase{"recorded_at_string", "[" + with(valid_item, "1714572180000", "\"1714572180000\"") + "]", 0},
        FileCase{"duration_integer", "[" + with(valid_item, "61.5", "61") + "]", 1},
        FileCase{"duration_exponent", "[" + with(valid_item, "61.5", "6.15E1") + "]", 1},
        FileCase{"duration_null", "[" + with(valid_item, "61.5", "null") + "]", 0},
        FileCase{"array_form", "[" + array_form + "]", 1},
        FileCase{"array_form_eleven", "[" + with(array_form, R"(,"boom"])", "]") + "]", 0},
        FileCase{"array_form_thirteen", "[" + with(array_form, R"("boom"])", R"("boom",null])") + "]", 0},
        FileCase{"array_form_null_title", "[" + with(array_form, R"("T")", "null") + "]", 0},
        FileCase{"note_without_highlight", "[" + with(valid_item, R"(,"isHighlight":false)", "") + "]", 0},
        FileCase{"note_with_extra_member", "[" + with(valid_item, R"("text":"n",)", R"("text":"n","colour":"red",)") + "]", 1},
        FileCase{"note_member_twice", "[" + with(valid_item, R"("text":"n",)", R"("text":"n","text":"m",)") + "]", 0},
        FileCase{"note_as_array", "[" + with(valid_item, R"({"text":"n","offsetSeconds":1.5,"isHighlight":false})", R"(["n",1.5,true])") + "]", 1},
        FileCase{"note_as_short_array", "[" + with(valid_item, R"({"text":"n","offsetSeconds":1.5,"isHighlight":false})", R"(["n",1.5])") + "]", 0},
        FileCase{"note_highlight_as_number", "[" + with(valid_item, R"("isHighlight":false)", R"("isHighlight":0)") + "]", 0},
        FileCase{"note_text_as_number", "[" + with(valid_item, R"("text":"n")", R"("text":1)") + "]", 0},
        FileCase{"note_offset_as_string", "[" + with(valid_item, R"("offsetSeconds":1.5)", R"("offsetSeconds":"1.5")") + "]", 0},
        FileCase{"note_as_long_array", "[" + with(valid_item, note, R"(["n",1.5,true,4])") + "]", 0},
        FileCase{"note_as_string", "[" + with(valid_item, note, R"("a note")") + "]", 0},
        FileCase{"note_cut_short", "[" + with(valid_item, note, R"({"text":)") + "]", 0},
        FileCase{"not_utf8", "[" + with(valid_item, R"("title":"T")", "\"title\":\"\xFF\"") + "]", 0},
        FileCase{"one_bad_item_spoils_all", "[" + valid_item + ",{}]", 0},
        FileCase{"duplicate_ids_and_free_texts",
                 "[" + valid_item + "," + with(valid_item, R"("synced")", R"("whatever")") + "]", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryStoreTest, AnArrayFormItemReadsAsTheSameItem) {
  auto list = read_history_file("[" + array_form + "]");
  ASSERT_TRUE(list);
  // Writing uses the object form even for an item read from an array, so this one comparison of
  // text checks all twelve values and the names they were given.
  EXPECT_EQ(history_item_to_json(list->at(0)),
            R"({"id":"a","title":"T","file_path":"/r/a.wav","recorded_at_ms":1714572180000,"duration_seconds":61.5,)"
            R"("destination_label":"Personal","target_kind":"team","team_id":"t1","folder_id":null,)"
            R"("live_notes":[{"text":"n","offsetSeconds":1.5,"isHighlight":true}],"sync_state":"failed","sync_error":"boom"})");
}

struct NoteCase {
  std::string json;
  recording::LiveNoteEntry note;
};

TEST_F(HistoryStoreTest, NotesReadAsObjectsInAnyOrderOrAsArraysOfThree) {
  const NoteCase cases[] = {
      {R"({"text":"a","offsetSeconds":1.5,"isHighlight":true})", {"a", 1.5, true}},
      {R"({"isHighlight":false,"text":"b","offsetSeconds":2})", {"b", 2.0, false}},
      // Members of other names are skipped unread, repeats inside them too.
      {R"({"text":"c","offsetSeconds":-1e2,"isHighlight":true,"color":{"x":1,"x":2}})", {"c", -100.0, true}},
      {R"(["d",1.5,true])", {"d", 1.5, true}},
  };
  for (const auto& c : cases) {
    // Each note is put in the place of the single note of valid_item, so it is read through the
    // whole file parser and not on its own.
    auto list = read_history_file("[" + with(valid_item, note, c.json) + "]");
    ASSERT_TRUE(list) << c.json;
    ASSERT_EQ(list->at(0).live_notes.size(), 1u) << c.json;
    const recording::LiveNoteEntry& read = list->at(0).live_notes[0];
    EXPECT_EQ(read.text, c.note.text) << c.json;
    // Exact comparison of doubles holds here because 1.5, 2 and -100 all have exact binary forms.
    EXPECT_EQ(read.offsetSeconds, c.note.offsetSeconds) << c.json;
    EXPECT_EQ(read.isHighlight, c.note.isHighlight) << c.json;
  }
}

// ---- writing ----

TEST_F(HistoryStoreTest, TheFirstUpsertCreatesTheFolderAndACompactFile) {
  auto state = load_history_state();
  EXPECT_TRUE(list_history(*state).empty());
  // Loading may have left the data folder in place, so it is removed here to make the upsert
  // create it.
  fs::remove_all(home.data_dir());

  auto first = item("a", "Q3 \"plan\"/\x01");
  first.team_id = "team-1";
  upsert_history_item(*state, first);

  // The duration was set to the integer 61 but is written as 61.0, because a fractional number
  // keeps its decimal point even when it is whole.
  EXPECT_EQ(read_text(file()),
            R"([{"id":"a","title":"Q3 \"plan\"/\u0001","file_path":"/recordings/a.wav","recorded_at_ms":1714572180000,)"
            R"("duration_seconds":61.0,"destination_label":"Personal","target_kind":"personal","team_id":"team-1",)"
            R"("folder_id":null,"live_notes":[{"text":"Budget","offsetSeconds":12.5,"isHighlight":false},)"
            R"({"text":"Key moment","offsetSeconds":30.25,"isHighlight":true}],"sync_state":"synced","sync_error":null}])");
  // Only the owner may read or write the file; masking with all drops other mode bits from the
  // comparison.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
}

TEST_F(HistoryStoreTest, ARewriteDropsUnknownMembersAndWritesMissingOptionalsAsNull) {
  // The inner swap takes team_id out and puts an unknown member in its place, so the one item
  // tests both halves of the rule. The outer swap gives it an id that differs from the inserted
  // one.
  write_text(file(), "[" + with(with(valid_item, R"("team_id":null,)", R"("extra":1,)"), R"("id":"a")", R"("id":"keep")") + "]");
  auto state = load_history_state();
  upsert_history_item(*state, item("new"));
  auto text = read_text(file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find(R"("target_kind":"personal","team_id":null,"folder_id":null)"), std::string::npos);
  EXPECT_EQ(ids(file_items()), (std::vector<std::string>{"new", "keep"}));
}

TEST_F(HistoryStoreTest, SixtyLoadedItemsAreKeptByAReplacementAndCutToFiftyByAnInsertion) {
  write_text(file(), history_list_to_json(items(60)));
  auto state = load_history_state();
  ASSERT_EQ(list_history(*state).size(), 60u);

  auto replacement = item("old-7", "Renamed");
  // An upsert with a known id replaces in place and does not apply the limit, so a list loaded
  // with 60 items stays at 60 and old-7 stays at index 7.
  upsert_history_item(*state, replacement);
  auto after_replace = list_history(*state);
  ASSERT_EQ(after_replace.size(), 60u);
  EXPECT_EQ(after_replace[7].title, "Renamed");
  EXPECT_EQ(file_items().size(), 60u);

  // An unknown id goes to the front, giving 61 items, and only then is the list cut to 50. That
  // removes old-49 to old-59, eleven items and not just one.
  upsert_history_item(*state, item("new"));
  auto expected = std::vector<std::string>{"new"};
  for (int n = 0; n < 49; ++n) expected.push_back("old-" + std::to_string(n));
  EXPECT_EQ(ids(list_history(*state)), expected);
  EXPECT_EQ(ids(file_items()), expected);
}

TEST_F(HistoryStoreTest, AFullListDropsItsOldestItemOnInsertion) {
  write_text(file(), history_list_to_json(items(50)));
  auto state = load_history_state();
  upsert_history_item(*state, item("new"));
  auto list = list_history(*state);
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().id, "new");
  EXPECT_EQ(list.back().id, "old-48");
}

// ---- the record of the items an insertion cuts off ----

TEST_F(HistoryStoreTest, AnInsertionRecordsWhatItCutsOffAndForgetsRecordedFilesThatAreGone) {
  const fs::path record = home.data_dir() / "evicted_recordings.json";
  write_text(file(), history_list_to_json(items(52)));
  write_text(record, R"(["deleted","earlier"])");
  for (const char* id : {"earlier", "old-49", "old-50", "new"}) write_text(home.recordings() / (std::string(id) + ".wav"), "");
  auto state = load_history_state();

  // 52 items and the new one make 53, so old-49, old-50 and old-51 are cut. Of these the first two
  // have a sound file and are added to the record. The id "deleted" leaves it because its file is
  // gone, and "new" is not added although its file exists, because it is still in the list.
  upsert_history_item(*state, item("new"));
  EXPECT_EQ(list_history(*state).size(), 50u);
  // old-51 has no file: nothing can offer it.
  EXPECT_EQ(read_text(record), R"(["earlier","old-49","old-50"])");

  // A replacement cuts nothing and leaves the record alone.
  fs::remove(home.recordings() / "earlier.wav");
  upsert_history_item(*state, item("new", "Renamed"));
  EXPECT_EQ(read_text(record), R"(["earlier","old-49","old-50"])");
}

TEST_F(HistoryStoreTest, TheHistoryIsNotWrittenBeforeTheRecordOfWhatItCutsOff) {
  const fs::path record = home.data_dir() / "evicted_recordings.json";
  const std::string full = history_list_to_json(items(50));
  write_text(file(), full);
  write_text(home.recordings() / "old-49.wav", "");
  write_text(home.recordings() / "old-48.wav", "");
  auto state = load_history_state();
  fs::create_directories(record);  // a folder in the record's place

  // The list in memory goes on without old-49 even though neither file could be updated. Writing
  // the history first would lose the only trace of that id if the record then failed.
  upsert_history_item(*state, item("new"));
  EXPECT_EQ(list_history(*state).back().id, "old-48");
  EXPECT_EQ(read_text(file()), full) << "the history dropped an item the record does not hold";

  fs::remove(record);
  upsert_history_item(*state, item("newer"));
  // This insertion cuts off only old-48, yet old-49 is recorded as well: an id whose record could
  // not be written is carried over to the next attempt. Once the record holds both, the history is
  // written without them.
  EXPECT_EQ(read_text(record), R"(["old-48","old-49"])");
  EXPECT_EQ(file_items().back().id, "old-47");
}

TEST_F(HistoryStoreTest, AReplacementKeepsItsPlaceAndOnlyTheFirstDuplicateChanges) {
  auto list = items(3);
  list.push_back(item("old-1", "Second copy"));
  write_text(file(), history_list_to_json(list));
  auto state = load_history_state();

  auto update = item("old-1", "Updated");
  update.sync_state = "failed";
  update.sync_error = "Network error";
  // The id old-1 stands at index 1 and again at index 3. The search stops at the first match, so
  // the copy at index 3 keeps its title, and the order of the four items does not change.
  upsert_history_item(*state, update);

  auto after = list_history(*state);
  EXPECT_EQ(ids(after), (std::vector<std::string>{"old-0", "old-1", "old-2", "old-1"}));
  EXPECT_EQ(after[1].title, "Updated");
  EXPECT_EQ(after[1].sync_error, "Network error");
  EXPECT_EQ(after[3].title, "Second copy");
}

TEST_F(HistoryStoreTest, AnInterruptedUploadLoadsAsFailed) {
  auto list = items(2);
  // No upload survives a restart, so an item saved as syncing would wait for ever if loaded as it
  // is. Loading turns it into a failed one with a reason, in memory only; the file keeps its old
  // state until a later write.
  list[1].sync_state = "syncing";
  const std::string original = history_list_to_json(list);
  write_text(file(), original);

  auto state = load_history_state();
  auto loaded = list_history(*state);
  EXPECT_EQ(loaded[0].sync_state, "synced");
  EXPECT_EQ(loaded[0].sync_error, std::nullopt);
  EXPECT_EQ(loaded[1].sync_state, "failed");
  EXPECT_EQ(loaded[1].sync_error, "Upload was interrupted.");
  EXPECT_EQ(read_text(file()), original);
}

TEST_F(HistoryStoreTest, AnUnreadableFileIsSetAsideBeforeTheFirstWrite) {
  const std::string broken = "[" + valid_item + "]trailing";
  write_text(file(), broken);
  auto state = load_history_state();
  EXPECT_TRUE(list_history(*state).empty());
  EXPECT_EQ(read_text(file()), broken);

  // The first write has to keep the unreadable bytes before it replaces them. They end up under
  // the .corrupt name, and the new list starts from nothing, since no item could be taken from the
  // broken file.
  upsert_history_item(*state, item("a"));
  EXPECT_EQ(read_text(file().string() + ".corrupt"), broken);
  EXPECT_EQ(ids(file_items()), std::vector<std::string>{"a"});

  // Only the unreadable file is set aside, not the one written since.
  upsert_history_item(*state, item("b"));
  EXPECT_EQ(read_text(file().string() + ".corrupt"), broken);
  EXPECT_EQ(ids(file_items()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(HistoryStoreTest, AMissingFileIsNotSetAside) {
  auto state = load_history_state();
  upsert_history_item(*state, item("a"));
  // A missing file also loads as an empty list, but there are no bytes to keep, so the two cases
  // have to be told apart after loading.
  EXPECT_FALSE(fs::exists(file().string() + ".corrupt"));
  EXPECT_EQ(file_items().size(), 1u);
}

TEST_F(HistoryStoreTest, AFileThatCannotBeWrittenLeavesTheListChanged) {
  auto state = load_history_state();
  fs::create_directories(file());  // a folder in the file's place
  upsert_history_item(*state, item("a"));
  EXPECT_EQ(ids(list_history(*state)), std::vector<std::string>{"a"});
  fs::remove(file());
  // A write saves the whole list and not just the item that caused it, so this one also brings
  // item a to the file.
  upsert_history_item(*state, item("b"));
  EXPECT_EQ(ids(file_items()), (std::vector<std::string>{"b", "a"}));
}

// Each failed write is told with its reason, and the first write that
// succeeds after them is told too, so whoever shows the failure can take it
// back; the list keeps every change meanwhile and the next change saves it.
TEST_F(HistoryStoreTest, FailedWritesAreToldAndTheNextChangeWritesEverythingAgain) {
  auto state = load_history_state();
  std::vector<std::optional<std::string>> told;
  // The listener gets a text for a failed write and an empty optional for the first success after
  // one. Ordinary successes do not reach it.
  set_history_save_listener(*state, [&told](const std::optional<std::string>& failure) { told.push_back(failure); });

  upsert_history_item(*state, item("a"));
  EXPECT_TRUE(told.empty()) << "a write that goes well is not news";

  // A folder under the temporary name stops a write before history.json is touched. The file
  // therefore still holds only a, while the list in memory grows to c, b, a.
  fs::create_directories(file().string() + ".tmp");  // where each write begins
  upsert_history_item(*state, item("b"));
  upsert_history_item(*state, item("c"));
  ASSERT_EQ(told.size(), 2u);
  for (const auto& failure : told) {
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("history.json.tmp"), std::string::npos) << *failure;
    EXPECT_NE(failure->find("File exists"), std::string::npos) << *failure;
  }
  EXPECT_EQ(ids(list_history(*state)), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(ids(file_items()), std::vector<std::string>{"a"});

  fs::remove(file().string() + ".tmp");
  auto replaced = item("a");
  replaced.title = "Renamed";
  // Replacing a is enough to save b and c too. The three entries in told are then two failures and
  // one empty optional that takes them back.
  upsert_history_item(*state, replaced);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], std::nullopt);
  EXPECT_EQ(ids(file_items()), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(file_items()[2].title, "Renamed");

  // A second success in a row is not reported, so the count stays at three.
  upsert_history_item(*state, item("d"));
  EXPECT_EQ(told.size(), 3u);
}

// The end of the program is the list's last chance to reach the file.
TEST_F(HistoryStoreTest, AnUnsavedListIsWrittenOnceMoreWhenAskedAndASavedOneIsLeftAlone) {
  auto state = load_history_state();
  upsert_history_item(*state, item("a"));
  // Foreign text serves as a marker: the list was already saved, so any further write would
  // replace it and show up here.
  write_text(file(), "written by someone else");
  save_unsaved_history(*state);
  EXPECT_EQ(read_text(file()), "written by someone else");

  fs::create_directories(file().string() + ".tmp");
  upsert_history_item(*state, item("b"));
  // With the obstacle gone but no new upsert made, the list is still marked as unsaved, and the
  // call below must write it by itself.
  fs::remove(file().string() + ".tmp");
  save_unsaved_history(*state);
  EXPECT_EQ(ids(file_items()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(HistoryStoreTest, APoisonedLockGivesAnEmptyListAndIgnoresUpserts) {
  write_text(file(), history_list_to_json(items(2)));
  auto state = load_history_state();
  try {
    // The exception destroys the guard while the lock is held, which leaves the lock poisoned: the
    // data behind it may be half changed.
    auto guard = state->lock.lock();
    throw std::runtime_error("fault while held");
  } catch (const std::runtime_error&) {
  }

  EXPECT_TRUE(list_history(*state).empty());
  // The upsert must stop before writing. If it went on from the empty list that a poisoned lock
  // gives, it would replace the two saved items with one.
  upsert_history_item(*state, item("new"));
  EXPECT_TRUE(list_history(*state).empty());
  EXPECT_EQ(ids(file_items()), (std::vector<std::string>{"old-0", "old-1"}));
}

TEST_F(HistoryStoreTest, ConcurrentUpsertsAllReachTheListAndTheLastFile) {
  auto state = load_history_state();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Four threads with ten ids each make 40 distinct items, below the limit of 50, so a missing
      // one was lost and not cut off.
      for (int n = 0; n < 10; ++n) upsert_history_item(*state, item("t" + std::to_string(t) + "-" + std::to_string(n)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list_history(*state).size(), 40u);
  // Order is compared as well as content. If a thread could write an older list after a newer one
  // had been written, the file would end up behind the list in memory.
  EXPECT_EQ(ids(file_items()), ids(list_history(*state)));
}

// A process killed at any moment of a rewrite leaves a history.json that
// still reads: the old list or the new one, never a part of either.
TEST_F(HistoryStoreTest, AKillDuringARewriteLeavesAReadableFile) {
  // Large items make each rewrite slow enough to be cut off part-way.
  std::vector<HistoryItem> big;
  for (int n = 0; n < 50; ++n) {
    auto i = item("big-" + std::to_string(n));
    i.title.assign(20000, 'x');
    big.push_back(i);
  }
  write_text(file(), history_list_to_json(big));
  const auto before = fs::file_size(file());

  for (int round = 0; round < 12; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto state = load_history_state();
      // The ids repeat through the 50 that exist, so each upsert is a replacement and the list
      // keeps its length. The new titles are as long as the old ones, which keeps the file size
      // steady. The loop has no exit: the child must not return into the test runner, and ends
      // only when it is killed.
      for (int n = 0;; ++n) upsert_history_item(*state, item("big-" + std::to_string(n % 50), std::string(20000, 'y')));
    }
    // The delay grows from 15 to 92 milliseconds over the twelve rounds, so the kills fall at
    // different points of the child's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(15 + 7 * round));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure that it is gone before the file is read, so the check sees
    // what the kill left behind.
    int status = 0;
    ::waitpid(child, &status, 0);

    auto state = load_history_state();
    // A torn file would count as empty and give 0 here, and the size check below would catch one
    // that had lost a large part of its text.
    ASSERT_EQ(list_history(*state).size(), 50u) << "round " << round;
    EXPECT_NEAR(static_cast<double>(fs::file_size(file())), static_cast<double>(before), 100.0);
  }
}

TEST_F(HistoryStoreTest, TheListHistoryCommandGivesTheArray) {
  testing::CommandHarness harness;
  auto reply = harness.call("list_history");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "[]");
  // The item goes straight into the state that the harness's commands use, so the second reply
  // shows that the command reads the current list and not a copy from the start.
  upsert_history_item(*harness.state.history, item("a"));
  reply = harness.call("list_history");
  EXPECT_EQ(reply.body, "[" + history_item_to_json(item("a")) + "]");
}

}  // namespace
}  // namespace corvamote::library
