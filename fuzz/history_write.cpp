// Items of any content stored through the history and read back from
// history.json: the file always reads (a history that does not read is lost
// at the next start), and holds the items unchanged when their texts are UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/utf8.h"
#include "library/history_store.h"
#include "support/checks.h"

using namespace corvamote;

namespace {

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(64);
}

library::HistoryItem item_of(FuzzedDataProvider& in) {
  library::HistoryItem item;
  item.id = in.ConsumeRandomLengthString(40);
  item.title = in.ConsumeRandomLengthString(64);
  item.file_path = in.ConsumeRandomLengthString(64);
  item.recorded_at_ms = in.ConsumeIntegral<int64_t>();
  item.duration_seconds = in.ConsumeFloatingPoint<double>();
  item.destination_label = in.ConsumeRandomLengthString(32);
  item.target_kind = in.ConsumeRandomLengthString(8);
  item.team_id = maybe_text(in);
  item.folder_id = maybe_text(in);
  for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
    item.live_notes.push_back({in.ConsumeRandomLengthString(64), in.ConsumeFloatingPoint<double>(), in.ConsumeBool()});
  }
  item.sync_state = in.ConsumeRandomLengthString(8);
  item.sync_error = maybe_text(in);
  return item;
}

bool all_utf8(const library::HistoryItem& item) {
  auto ok = [](const std::optional<std::string>& text) { return !text || utf8::is_valid(*text); };
  for (const auto& note : item.live_notes)
    if (!utf8::is_valid(note.text)) return false;
  return utf8::is_valid(item.id) && utf8::is_valid(item.title) && utf8::is_valid(item.file_path) &&
         utf8::is_valid(item.destination_label) && utf8::is_valid(item.target_kind) && ok(item.team_id) &&
         ok(item.folder_id) && utf8::is_valid(item.sync_state) && ok(item.sync_error);
}

// Numbers too small for a normal double may read back as 0.
bool same_number(double written, double read) {
  return written == read || (std::fabs(written) < DBL_MIN && read == 0);
}

bool same(const library::HistoryItem& a, const library::HistoryItem& b) {
  if (a.live_notes.size() != b.live_notes.size()) return false;
  for (size_t i = 0; i < a.live_notes.size(); ++i) {
    const auto &x = a.live_notes[i], &y = b.live_notes[i];
    if (x.text != y.text || !same_number(x.offsetSeconds, y.offsetSeconds) || x.isHighlight != y.isHighlight)
      return false;
  }
  return a.id == b.id && a.title == b.title && a.file_path == b.file_path && a.recorded_at_ms == b.recorded_at_ms &&
         same_number(a.duration_seconds, b.duration_seconds) && a.destination_label == b.destination_label &&
         a.target_kind == b.target_kind && a.team_id == b.team_id && a.folder_id == b.folder_id &&
         a.sync_state == b.sync_state && a.sync_error == b.sync_error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const auto dir = fuzz::fresh_data_dir();
  auto state = library::load_history_state();
  for (int n = in.ConsumeIntegralInRange(1, 3); n > 0; --n) library::upsert_history_item(*state, item_of(in));
  const auto stored = library::list_history(*state);

  std::ifstream file(dir / "history.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto read = library::read_history_file(text.str());
  fuzz::require(read.has_value(), "history.json written from these items does not read back", text.str());
  fuzz::require(read->size() == stored.size(), "history.json lost items");
  for (size_t i = 0; i < stored.size(); ++i) {
    if (all_utf8(stored[i])) fuzz::require(same(stored[i], (*read)[i]), "an item reads back changed", text.str());
  }
  return 0;
}
