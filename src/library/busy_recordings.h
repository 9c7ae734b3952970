#pragma once
// Recordings whose files are in use by a stop or an upload: the orphan scan
// leaves them alone, so a file is never listed, repaired or deleted while it
// passes from the recorder to the history.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace corvamote::library {

class BusyRecordings {
 public:
  // Holds one mark on an id until it is destroyed.
  class Mark {
   public:
    Mark(Mark&& other) noexcept;
    Mark& operator=(Mark&& other) noexcept;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark();

   private:
    friend class BusyRecordings;
    Mark(BusyRecordings* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
    void release();
    BusyRecordings* owner_;
    std::string id_;
  };

  // Marks may overlap: the id stays busy until its last mark is released.
  Mark mark(const std::string& id);
  // A mark only when no other mark holds the id (one recovery of a file at a time).
  std::optional<Mark> mark_if_free(const std::string& id);

  std::set<std::string> snapshot();
  // Runs fn unless the id is busy, with new marks held off until fn returns;
  // gives whether it ran.
  template <class Fn>
  bool unless_busy(const std::string& id, Fn&& fn) {
    std::lock_guard guard(mutex_);
    if (counts_.count(id)) return false;
    fn();
    return true;
  }

 private:
  void release(const std::string& id);

  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

}  // namespace corvamote::library