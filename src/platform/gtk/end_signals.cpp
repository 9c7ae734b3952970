#include "platform/gtk/end_signals.h"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>

namespace corvamote::platform::gtk {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void hold_end_signals() {
  const sigset_t set = end_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndSignalWatch::EndSignalWatch(GSourceFunc on_end, gpointer data) {
  for (int signal : kEndSignals) sources_.push_back(g_unix_signal_add(signal, on_end, data));
  // GLib's handlers are in place: a held signal reaches them now, on this
  // thread. Threads started before keep the block; those this thread starts
  // from now on, and the programs it starts, begin without it.
  const sigset_t set = end_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

EndSignalWatch::~EndSignalWatch() {
  for (guint source : sources_) g_source_remove(source);
  // Without its last source GLib restores the default action, which would
  // cut the rest of the orderly end short.
  for (int signal : kEndSignals) std::signal(signal, SIG_IGN);
}

}  // namespace corvamote::platform::gtk
