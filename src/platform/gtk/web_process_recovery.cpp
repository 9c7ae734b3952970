#include "platform/gtk/web_process_recovery.h"

#include <algorithm>
#include <cstdio>

namespace corvamote::platform::gtk {

namespace {

constexpr size_t kMostLoadsAgain = 3;
constexpr std::chrono::seconds kWindow{60};

const char* why(WebKitWebProcessTerminationReason reason) {
  return reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit" : "it crashed";
}

}  // namespace

WebProcessRecovery::WebProcessRecovery(std::function<void()> load_again) : load_again_(std::move(load_again)) {}

WebProcessRecovery::~WebProcessRecovery() {
  if (pending_ != 0) g_source_remove(pending_);
  for (auto* view : views_) {
    g_signal_handlers_disconnect_by_data(view, this);
    g_object_weak_unref(G_OBJECT(view), on_view_finalized, this);
  }
}

void WebProcessRecovery::watch(WebKitWebView* view) {
  views_.push_back(view);
  g_object_weak_ref(G_OBJECT(view), on_view_finalized, this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

void WebProcessRecovery::on_view_finalized(gpointer self, GObject* view) {
  auto& views = static_cast<WebProcessRecovery*>(self)->views_;
  views.erase(std::remove(views.begin(), views.end(), reinterpret_cast<WebKitWebView*>(view)), views.end());
}

void WebProcessRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<WebProcessRecovery*>(data);
  // Asked for by this program, not an accident.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (self->pending_ != 0 || self->given_up_) return;

  const auto now = std::chrono::steady_clock::now();
  auto& ends = self->recent_ends_;
  while (!ends.empty() && now - ends.front() > kWindow) ends.pop_front();
  ends.push_back(now);
  if (ends.size() > kMostLoadsAgain) {
    self->given_up_ = true;
    std::fprintf(stderr,
                 "corvamote: the pages' web process ended %zu times within %lld seconds (%s); the pages are not "
                 "loaded again until Corvamote is started again\n",
                 ends.size(), static_cast<long long>(kWindow.count()), why(reason));
    return;
  }
  std::fprintf(stderr, "corvamote: the pages' web process ended (%s); loading the pages again\n", why(reason));
  self->pending_ = g_idle_add(load_again, self);
}

gboolean WebProcessRecovery::load_again(gpointer data) {
  auto* self = static_cast<WebProcessRecovery*>(data);
  self->pending_ = 0;
  self->load_again_();
  return G_SOURCE_REMOVE;
}

}  // namespace corvamote::platform::gtk
