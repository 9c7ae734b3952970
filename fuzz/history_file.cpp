// history.json as it is found on disk: read at start, then rewritten by the
// next change. Whatever the file held, the rewritten one reads back as the
// list in memory, and a file that did not read is kept aside, not lost.

#include <fstream>
#include <sstream>

#include "library/history_store.h"
#include "support/checks.h"

using namespace corvamote;

namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

bool same(const std::vector<library::HistoryItem>& a, const std::vector<library::HistoryItem>& b) {
  return library::history_list_to_json(a) == library::history_list_to_json(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto dir = fuzz::fresh_data_dir();
  std::ofstream(dir / "history.json", std::ios::binary) << bytes;

  auto read = library::read_history_file(bytes);
  auto state = library::load_history_state();
  auto loaded = library::list_history(*state);
  if (read) {
    fuzz::require(loaded.size() == read->size(), "the loaded history lost items");
    for (const auto& item : loaded) {
      fuzz::require(item.sync_state != "syncing", "an interrupted upload stayed \"syncing\"");
    }
  } else {
    fuzz::require(loaded.empty(), "a history file that does not read gave items");
  }

  library::HistoryItem added;
  added.id = "00000000-0000-4000-8000-000000000000";
  added.title = "Added";
  added.sync_state = "local";
  library::upsert_history_item(*state, added);
  auto in_memory = library::list_history(*state);

  auto reloaded = library::read_history_file(contents(dir / "history.json"));
  fuzz::require(reloaded.has_value(), "the rewritten history.json does not read back", library::history_list_to_json(in_memory));
  fuzz::require(same(*reloaded, in_memory), "the rewritten history.json differs from the list in memory");
  if (!read) fuzz::require(contents(dir / "history.json.corrupt") == bytes, "an unreadable history was not kept aside");
  return 0;
}
