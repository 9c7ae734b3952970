#include "library/busy_recordings.h"

#include <utility>

namespace corvamote::library {

BusyRecordings::Mark::Mark(Mark&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}

BusyRecordings::Mark& BusyRecordings::Mark::operator=(Mark&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = std::move(other.id_);
  }
  return *this;
}

BusyRecordings::Mark::~Mark() { release(); }

void BusyRecordings::Mark::release() {
  if (owner_) std::exchange(owner_, nullptr)->release(id_);
}

BusyRecordings::Mark BusyRecordings::mark(const std::string& id) {
  std::lock_guard guard(mutex_);
  ++counts_[id];
  return Mark(this, id);
}

std::optional<BusyRecordings::Mark> BusyRecordings::mark_if_free(const std::string& id) {
  std::lock_guard guard(mutex_);
  if (counts_.count(id)) return std::nullopt;
  counts_[id] = 1;
  return Mark(this, id);
}

std::set<std::string> BusyRecordings::snapshot() {
  std::lock_guard guard(mutex_);
  std::set<std::string> ids;
  for (const auto& [id, count] : counts_) ids.insert(id);
  return ids;
}

void BusyRecordings::release(const std::string& id) {
  std::lock_guard guard(mutex_);
  if (auto it = counts_.find(id); it != counts_.end() && --it->second == 0) counts_.erase(it);
}

}  // namespace corvamote::library