#pragma once
// SIGTERM, SIGINT and SIGHUP, the desktop's requests to end (a logout, Ctrl+C,
// a closed terminal), from the program's first moment to its last. They are
// blocked before any thread exists, so that every thread inherits the block
// and none of them ends the program by the default action; once the main
// loop is about to run they are handed to it, and one that came early is
// acted on as soon as the loop runs.

#include <glib.h>

#include <vector>

namespace corvamote::platform::gtk {

// Before any thread exists (before the libraries' start-up code, which may
// start threads).
void hold_end_signals();

// On the main thread, which held the signals: calls `on_end` from the main
// loop for each end signal from now on, the held ones included. Once the
// watch is gone they are ignored: the program is ending already.
class EndSignalWatch {
 public:
  EndSignalWatch(GSourceFunc on_end, gpointer data);
  ~EndSignalWatch();
  EndSignalWatch(const EndSignalWatch&) = delete;
  EndSignalWatch& operator=(const EndSignalWatch&) = delete;

 private:
  std::vector<guint> sources_;
};

}  // namespace corvamote::platform::gtk
