#pragma once
// Notices when the web process of the pages ends (a crash, the out-of-memory
// killer) and has the pages loaded again, so that no window stays blank. One
// end is reported by every view of the shared process: it is acted on once.
// A web process that keeps ending (more than three times within a minute) is
// left ended, and the log says so, instead of being started again and again.

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

namespace corvamote::platform::gtk {

class WebProcessRecovery {
 public:
  // `load_again` runs on the main loop after an end.
  explicit WebProcessRecovery(std::function<void()> load_again);
  ~WebProcessRecovery();
  WebProcessRecovery(const WebProcessRecovery&) = delete;
  WebProcessRecovery& operator=(const WebProcessRecovery&) = delete;

  // Main thread: the view's web process is watched for as long as it lives.
  void watch(WebKitWebView* view);

 private:
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_view_finalized(gpointer self, GObject* view);
  static gboolean load_again(gpointer self);

  std::function<void()> load_again_;
  std::vector<WebKitWebView*> views_;
  // When the web process ended lately, oldest first.
  std::deque<std::chrono::steady_clock::time_point> recent_ends_;
  guint pending_ = 0;
  bool given_up_ = false;
};

}  // namespace corvamote::platform::gtk
