/*
 * Checks which recordings on disk count as orphans, and what listing and discarding do with them.
 * Fixtures write WAV files into a temporary data home, and the commands compare that folder with
 * the history, the busy marks, the active recording and the persisted record of items pushed out
 * of the history. A file held by one of these is neither offered nor deleted. The later tests
 * reload the history state from disk, because the record has to outlive the process that wrote it.
 */
#include "app/commands/orphan_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "command_harness.h"
#include "library/history_store.h"
#include "library/live_recording_file.h"
#include "support/eventually.h"
#include "support/temp_data_home.h"
#include "support/wav_fixtures.h"

namespace corvamote::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the id and the file path derived from it vary. The path points outside the test folder, so
// a file that is held by such an item is matched through its id.
library::HistoryItem history_item(const std::string& id) {
  library::HistoryItem i;
  i.id = id;
  i.title = "Kept";
  i.file_path = "/r/" + id + ".wav";
  i.destination_label = "Personal";
  i.target_kind = "personal";
  i.sync_state = "synced";
  return i;
}

// Owns the data folder and a harness working on it, and makes sure that a recording started by a
// test is stopped before either goes away.
class OrphanCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override {
    if (!recording::active_recording_id(*h.state.recorder)) return;
    // Stopping waits on the hand-moved clock, so it runs on another thread while this one moves
    // the clock. Called directly, it would block with nobody left to advance the time.
    auto stopping = std::async(std::launch::async, [&] { return recording::recorder_stop(*h.state.recorder, h.clock); });
    // The clock runs no faster than real time: a busy machine may keep the
    // capture threads waiting that long before they run.
    while (stopping.wait_for(5ms) != std::future_status::ready) h.clock.advance(5ms);
  }
  // The modification time, in seconds, is what a listing reports as recorded_at_ms. The sizes
  // given here come out as 32044 bytes and 1.0 seconds.
  fs::path wav(const std::string& id, int64_t mtime) {
    auto path = dir / (id + ".wav");
    testing::write_wav(path, 32'044, 32'000);
    testing::set_mtime(path, mtime);
    return path;
  }
  // A recording that runs long enough for its file to pass the size at which
  // it would count as an orphan.
  std::string start_a_recording() {
    EXPECT_TRUE(h.call("start_recording", R"({"title":"Live","captureSystem":true,"captureMic":false})").ok);
    auto id = recording::active_recording_id(*h.state.recorder).value_or("");
    auto file = dir / (id + ".wav");
    std::error_code ec;
    for (int i = 0; i < 4000 && fs::file_size(file, ec) <= 8000; ++i) {
      h.clock.advance(5ms);
      std::this_thread::sleep_for(200us);
    }
    EXPECT_GT(fs::file_size(file, ec), 8000u);
    return id;
  }

  // The order matters: dir is initialised from home, and members are destroyed in reverse, so the
  // harness is gone before the data home it works in.
  testing::TempDataHome home;
  testing::CommandHarness h;
  fs::path dir = home.recordings();
};

// Four files and a running recording, of which two remain. The held files have later times than
// the offered ones, so a missed exclusion would show at the top of the list, which runs from
// newest to oldest.
TEST_F(OrphanCommandsTest, ListsTheFilesNoHistoryItemActiveOrBusyRecordingHolds) {
  wav("older", 1'700'000'000);
  wav("newer", 1'710'000'000);
  wav("in-history", 1'720'000'000);
  wav("uploading", 1'730'000'000);
  library::upsert_history_item(*h.state.history, history_item("in-history"));
  // The file counts as busy only as long as this object lives, so the result has to be kept in a
  // variable.
  auto mark = h.state.history->busy_recordings.mark("uploading");
  const auto active = start_a_recording();

  auto reply = h.call("list_orphaned_recordings");
  ASSERT_TRUE(reply.ok);
  // Compares the whole body, which fixes the order, the member names and the conversion from
  // seconds to milliseconds: 1710000000 becomes 1710000000000.
  EXPECT_EQ(reply.body, R"([{"id":"newer","file_path":")" + (dir / "newer.wav").string() +
                            R"(","recorded_at_ms":1710000000000,"duration_seconds":1.0,"file_size_bytes":32044},)"
                            R"({"id":"older","file_path":")" + (dir / "older.wav").string() +
                            R"(","recorded_at_ms":1700000000000,"duration_seconds":1.0,"file_size_bytes":32044}])");
  EXPECT_EQ(reply.body.find(active), std::string::npos);
}

// Marks on one id add up: mark succeeds on an id that is already held, whereas mark_if_free then
// gives an empty result. The file is offered again only after the last mark is gone.
TEST_F(OrphanCommandsTest, ABusyFileBecomesAnOrphanAgainOnlyWhenNothingHoldsIt) {
  wav("x", 1'700'000'000);
  {
    auto first = h.state.history->busy_recordings.mark("x");
    auto second = h.state.history->busy_recordings.mark("x");
    EXPECT_FALSE(h.state.history->busy_recordings.mark_if_free("x"));
    // The assignment lets go of the mark that first held and takes over the one from second, so
    // the count falls from two to one.
    first = std::move(second);  // one mark released, one still held
    EXPECT_EQ(h.call("list_orphaned_recordings").body, "[]");
  }
  EXPECT_EQ(find_orphaned_recordings(h.state).size(), 1u);
  EXPECT_TRUE(h.state.history->busy_recordings.mark_if_free("x"));
}

// An id that names no orphan is answered just like a successful discard, with ok and null. The
// reply cannot tell the two apart, so the test looks at the files.
TEST_F(OrphanCommandsTest, DiscardDeletesOnlyAnOrphanNamedExactly) {
  const auto id = "3f2a9c4e-1b7d-4e6a-9c2b-5d8e7f6a1b0c";
  auto orphan = wav(id, 1'700'000'000);
  auto kept = wav("in-history", 1'700'000'000);
  auto busy = wav("busy", 1'700'000'000);
  library::upsert_history_item(*h.state.history, history_item("in-history"));
  auto mark = h.state.history->busy_recordings.mark("busy");
  const auto active = start_a_recording();

  // Covers an id held by the history, a busy one, the running recording, an unknown one, the
  // orphan's own id in capitals, and an empty one.
  for (std::string other : {std::string("in-history"), std::string("busy"), active, std::string("unknown"),
                            std::string("3F2A9C4E-1B7D-4E6A-9C2B-5D8E7F6A1B0C"), std::string("")}) {
    auto reply = h.call("discard_orphaned_recording", R"({"id":")" + other + R"("})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "null");
  }
  EXPECT_TRUE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(dir / (active + ".wav")));

  EXPECT_EQ(h.call("discard_orphaned_recording", std::string(R"({"id":")") + id + R"("})").body, "null");
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(OrphanCommandsTest, DiscardAlsoDropsWhatWasKeptOfTheOrphansTitleAndNotes) {
  wav("orphan", 1'700'000'000);
  ASSERT_TRUE(library::write_live_recording_file("orphan", {"Budget talk", {{"Agreed", 3.5, false}}}));
  const auto active = start_a_recording();
  // The running recording's file may not be there yet when the start command has replied, so the
  // test waits for it. Otherwise the last check would prove nothing about the discard.
  ASSERT_TRUE(testing::eventually([&] { return library::read_live_recording_file(active).has_value(); }));

  EXPECT_EQ(h.call("discard_orphaned_recording", R"({"id":")" + active + R"("})").body, "null");
  EXPECT_EQ(h.call("discard_orphaned_recording", R"({"id":"orphan"})").body, "null");
  EXPECT_FALSE(library::read_live_recording_file("orphan"));
  EXPECT_TRUE(library::read_live_recording_file(active)) << "the running recording keeps its own";
}

TEST_F(OrphanCommandsTest, APoisonedHistoryCountsAsEmpty) {
  wav("in-history", 1'700'000'000);
  library::upsert_history_item(*h.state.history, history_item("in-history"));
  try {
    // The guard is destroyed while the exception unwinds the stack, and that poisons the lock. The
    // item is still stored, but the listing treats the history as empty and offers its file.
    auto guard = h.state.history->lock.lock();
    throw std::runtime_error("fault while held");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(find_orphaned_recordings(h.state).size(), 1u);
}

// ---- recordings pushed out of the 50-item history ----

TEST_F(OrphanCommandsTest, RecordingsPushedOutOfTheHistoryAreNotOfferedAfterARestart) {
  // Sixty insertions into a history of 50 push out ten items whose files stay on disk.
  for (int n = 0; n < 60; ++n) {
    const std::string id = "rec-" + std::to_string(n);
    wav(id, 1'700'000'000 + n * 3600);
    library::upsert_history_item(*h.state.history, history_item(id));
  }
  // A crash left one without an item.
  wav("crashed", 1'700'500'000);
  ASSERT_EQ(library::list_history(*h.state.history).size(), 50u);

  // Replaces the state with one read from disk, as a restart would. Of the 61 files, 50 belong to
  // items and ten are known as pushed out, which leaves the crashed one.
  h.state.history = library::load_history_state();
  EXPECT_EQ(library::list_history(*h.state.history).size(), 50u);
  auto orphans = find_orphaned_recordings(h.state);
  ASSERT_EQ(orphans.size(), 1u);
  EXPECT_EQ(orphans[0].id, "crashed");
}

// What a data folder that an earlier version used holds: a full history, the
// files it pushed out (which that version offered at every start), and files
// that crashes left.
struct FolderCase {
  const char* name;
  int history_items;
  // The record's file as found; none when the earlier version left none.
  std::optional<std::string> record;
  // The history's earliest-stored item was recorded this long after the file
  // "pushed-out" was last written.
  std::chrono::hours tail_recorded_after_file;
  // In listing order, newest file first, so the order depends on tail_recorded_after_file.
  std::vector<std::string> offered;
  // The record after the next insertion.
  std::string record_written;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would add a second Test base.
class FolderOfAnEarlierVersion : public OrphanCommandsTest, public ::testing::WithParamInterface<FolderCase> {};

// Builds the folder by hand, loads it, and then inserts one more item. With 50 items, item-0 is
// recorded 49 hours after item-49, which sits at the tail. That last insertion makes item-49 the
// one pushed out, while a history of 49 still has room and records nothing.
TEST_P(FolderOfAnEarlierVersion, OffersOnlyWhatCannotHaveBeenPushedOut) {
  const auto& c = GetParam();
  constexpr int64_t tail_recorded_at = 1'700'000'000;
  std::vector<library::HistoryItem> items;
  for (int n = 0; n < c.history_items; ++n) {
    auto item = history_item("item-" + std::to_string(n));
    item.recorded_at_ms = (tail_recorded_at + (c.history_items - 1 - n) * 3600) * 1000;  // newest first
    wav(item.id, item.recorded_at_ms / 1000 + 600);
    items.push_back(item);
  }
  {
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before the state is loaded.
    std::ofstream(home.data_dir() / "history.json") << library::history_list_to_json(items);
    if (c.record) std::ofstream(home.data_dir() / "evicted_recordings.json") << *c.record;
  }
  wav("pushed-out", tail_recorded_at - std::chrono::seconds(c.tail_recorded_after_file).count());
  // Crashed while the earliest-stored item's upload ran, after it was recorded.
  wav("crashed", tail_recorded_at + 1200);

  // The harness built its state before these files existed, so it has to be loaded again.
  h.state.history = library::load_history_state();
  std::vector<std::string> offered;
  for (const auto& orphan : find_orphaned_recordings(h.state)) offered.push_back(orphan.id);
  EXPECT_EQ(offered, c.offered);

  wav("new", tail_recorded_at + 1'000'000);
  library::upsert_history_item(*h.state.history, history_item("new"));
  std::ifstream record(home.data_dir() / "evicted_recordings.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), c.record_written);
}

// Without a readable record, a full history is judged by time: "pushed-out", written 24 hours
// before the tail item was recorded, is taken as pushed out, while "crashed", written 1200 seconds
// after it, is offered. With -1h the file lies 3600 seconds after the tail, so it is offered too,
// ahead of "crashed". The unreadable record lacks its closing bracket and gives the same result as
// none, whereas a valid empty one stops the judging by time.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderOfAnEarlierVersion,
    ::testing::Values(
        FolderCase{"full_history_without_a_record", 50, std::nullopt, 24h, {"crashed"},
                   R"(["item-49","pushed-out"])"},
        FolderCase{"full_history_with_an_unreadable_record", 50, "[\"item-7\"", 24h, {"crashed"},
                   R"(["item-49","pushed-out"])"},
        // Nothing was ever pushed out of a history that is not full.
        FolderCase{"history_not_full", 49, std::nullopt, 24h, {"crashed", "pushed-out"}, "[]"},
        // A recovery stores an old file's item with the file's time.
        FolderCase{"earliest_stored_item_recorded_before_the_file", 50, std::nullopt, -1h,
                   {"pushed-out", "crashed"}, R"(["item-49"])"},
        // Once the record exists it alone says what was pushed out.
        FolderCase{"record_present", 50, "[]", 24h, {"crashed", "pushed-out"}, R"(["item-49"])"},
        FolderCase{"record_naming_the_file", 50, R"(["pushed-out"])", 24h, {"crashed"},
                   R"(["item-49","pushed-out"])"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvamote::app
