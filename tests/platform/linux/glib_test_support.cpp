/*
 * Serves the default GLib main context from the test's own thread while something else is awaited.
 * run_loop_until is the base: run_loop_for gives it a condition that never holds, and run_program
 * uses it to collect a child's output and exit while D-Bus calls made to this process still get
 * answered. The folder and bus helpers change environment variables of the whole process, so they
 * have to run before the code that reads those variables.
 */
#include "glib_test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvamote::testing {

bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wakes the loop now and then so that the deadline is seen.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    // The blocking iteration sleeps until some source is ready, and the 20 ms tick bounds that
    // sleep. An idle context therefore still gets back to the deadline check.
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void run_loop_for(std::chrono::milliseconds duration) {
  run_loop_until([] { return false; }, duration);
}

// With `output` null no pipe is made and nothing is collected. The path is looked up on PATH, and
// DO_NOT_REAP_CHILD leaves the reaping to the child watch below.
int run_program(const std::vector<std::string>& argv, std::string* output, std::chrono::milliseconds timeout) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  gint out_fd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                                nullptr, output ? &out_fd : nullptr, nullptr, &error)) {
    g_clear_error(&error);
    return -1;
  }
  struct Exit {
    bool done = false;
    int status = -1;
  } exit;
  g_child_watch_add(pid, [](GPid child, gint status, gpointer data) {
    auto* e = static_cast<Exit*>(data);
    e->done = true;
    // The raw wait status is decoded here: a program that calls exit(3) gives 3, one ended by a
    // signal gives -1.
    e->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    g_spawn_close_pid(child);
  }, &exit);
  std::string collected;
  GIOChannel* channel = nullptr;
  if (output) {
    channel = g_io_channel_unix_new(out_fd);
    g_io_channel_set_close_on_unref(channel, TRUE);
    // Reads must not block, since drain runs inside the loop's condition and has to return when
    // the pipe is empty for now.
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  }
  auto drain = [&] {
    if (!channel) return;
    char buffer[4096];
    gsize read = 0;
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &read, nullptr) == G_IO_STATUS_NORMAL && read > 0) {
      collected.append(buffer, read);
    }
  };
  bool ended = run_loop_until([&] {
    // Emptying the pipe on each pass keeps a talkative child from blocking on a full pipe and
    // never ending.
    drain();
    return exit.done;
  }, timeout);
  if (!ended) {
    kill(pid, SIGKILL);
    // After the kill the loop runs on so that the child watch can reap the process and write to
    // `exit` while that local still exists.
    run_loop_until([&] { return exit.done; }, std::chrono::seconds(30));
  }
  // Output written just before the end may still be in the pipe, so it is read once more.
  drain();
  if (channel) g_io_channel_unref(channel);
  if (output) *output = collected;
  return ended ? exit.status : -1;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real folder name.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvamote-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

PrivateXdgFolders::PrivateXdgFolders() {
  std::filesystem::create_directories(config());
  std::filesystem::create_directories(data());
  setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  setenv("XDG_DATA_HOME", data().c_str(), 1);
}

namespace {

struct PrivateBus {
  GPid pid = 0;
  TempDir folder;
  // The body runs before the members are destroyed, so the daemon has ended by the time its socket
  // folder is removed.
  ~PrivateBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

void use_private_session_bus() {
  // The static lives until process exit, so later calls find the pid set and keep the same bus.
  static PrivateBus bus;
  if (bus.pid > 0) return;
  const std::string address = "--address=unix:path=" + (bus.folder.path() / "bus").string();
  // --nofork makes the spawned pid the daemon's own, which is the one the destructor signals and
  // waits for.
  const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                         address.c_str(), nullptr};
  gint out_fd = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                                &bus.pid, nullptr, &out_fd, nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("dbus-daemon did not start: " + text);
  }
  std::string line;
  char c = 0;
  while (read(out_fd, &c, 1) == 1 && c != '\n') line += c;
  close(out_fd);
  if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
  setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
}

// A file that cannot be opened gives an empty string, which lets callers poll for a file that is
// not there yet.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // permissions change.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  }
}

}  // namespace corvamote::testing
