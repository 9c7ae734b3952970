#include "app/commands/orphan_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_harness.h"
#include "library/history_store.h"
#include "support/temp_data_home.h"
#include "support/wav_fixtures.h"

namespace corvamote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

HistoryItem history_item(const std::string& id) {
  HistoryItem i;
  i.id = id;
  i.title = "Kept";
  i.file_path = "/r/" + id + ".wav";
  i.destination_label = "Personal";
  i.target_kind = "personal";
  i.sync_state = "synced";
  return i;
}

class OrphanCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override {
    if (!active_recording_id(*h.state.recorder)) return;
    auto stopping = std::async(std::launch::async, [&] { return recorder_stop(*h.state.recorder, h.clock); });
    // The clock runs no faster than real time: a busy machine may keep the
    // capture threads waiting that long before they run.
    while (stopping.wait_for(5ms) != std::future_status::ready) h.clock.advance(5ms);
  }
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
    auto id = active_recording_id(*h.state.recorder).value_or("");
    auto file = dir / (id + ".wav");
    std::error_code ec;
    for (int i = 0; i < 4000 && fs::file_size(file, ec) <= 8000; ++i) {
      h.clock.advance(5ms);
      std::this_thread::sleep_for(200us);
    }
    EXPECT_GT(fs::file_size(file, ec), 8000u);
    return id;
  }

  testing::TempDataHome home;
  testing::CommandHarness h;
  fs::path dir = home.recordings();
};

TEST_F(OrphanCommandsTest, ListsTheFilesNoHistoryItemActiveOrBusyRecordingHolds) {
  wav("older", 1'700'000'000);
  wav("newer", 1'710'000'000);
  wav("in-history", 1'720'000'000);
  wav("uploading", 1'730'000'000);
  upsert_history_item(*h.state.history, history_item("in-history"));
  auto mark = h.state.history->busy_recordings.mark("uploading");
  const auto active = start_a_recording();

  auto reply = h.call("list_orphaned_recordings");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, R"([{"id":"newer","file_path":")" + (dir / "newer.wav").string() +
                            R"(","recorded_at_ms":1710000000000,"duration_seconds":1.0,"file_size_bytes":32044},)"
                            R"({"id":"older","file_path":")" + (dir / "older.wav").string() +
                            R"(","recorded_at_ms":1700000000000,"duration_seconds":1.0,"file_size_bytes":32044}])");
  EXPECT_EQ(reply.body.find(active), std::string::npos);
}

TEST_F(OrphanCommandsTest, ABusyFileBecomesAnOrphanAgainOnlyWhenNothingHoldsIt) {
  wav("x", 1'700'000'000);
  {
    auto first = h.state.history->busy_recordings.mark("x");
    auto second = h.state.history->busy_recordings.mark("x");
    EXPECT_FALSE(h.state.history->busy_recordings.mark_if_free("x"));
    first = std::move(second);  // one mark released, one still held
    EXPECT_EQ(h.call("list_orphaned_recordings").body, "[]");
  }
  EXPECT_EQ(find_orphaned_recordings(h.state).size(), 1u);
  EXPECT_TRUE(h.state.history->busy_recordings.mark_if_free("x"));
}

TEST_F(OrphanCommandsTest, DiscardDeletesOnlyAnOrphanNamedExactly) {
  const auto id = "3f2a9c4e-1b7d-4e6a-9c2b-5d8e7f6a1b0c";
  auto orphan = wav(id, 1'700'000'000);
  auto kept = wav("in-history", 1'700'000'000);
  auto busy = wav("busy", 1'700'000'000);
  upsert_history_item(*h.state.history, history_item("in-history"));
  auto mark = h.state.history->busy_recordings.mark("busy");
  const auto active = start_a_recording();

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

TEST_F(OrphanCommandsTest, APoisonedHistoryCountsAsEmpty) {
  wav("in-history", 1'700'000'000);
  upsert_history_item(*h.state.history, history_item("in-history"));
  try {
    auto guard = h.state.history->lock.lock();
    throw std::runtime_error("fault while held");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(find_orphaned_recordings(h.state).size(), 1u);
}

}  // namespace
}  // namespace corvamote
