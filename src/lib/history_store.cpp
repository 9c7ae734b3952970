#include "lib/history_store.h"

namespace corvamote {

std::shared_ptr<HistoryState> load_history_state() { return std::make_shared<HistoryState>(); }

}  // namespace corvamote
