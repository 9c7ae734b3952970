#pragma once
// Helpers for tests that drive the Linux desktop backends: a GLib main loop
// run until a condition holds, programs run while the loop keeps going, a
// private D-Bus session bus per test process and private XDG folders.

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvamote::testing {

// Iterates the default main context until `done` is true or time runs out;
// gives `done()`.
bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Iterates the default main context for this long.
void run_loop_for(std::chrono::milliseconds duration);

// Runs a program to its end while the main context keeps being served (the
// program may talk to what this process exports); gives its exit status, or
// -1 when it could not start or did not end in time.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at fresh folders for the rest of
// this test process (each test runs in its own process under CTest). Call it
// before anything asks GLib for these folders.
class PrivateXdgFolders {
 public:
  PrivateXdgFolders();
  std::filesystem::path config() const { return root_.path() / "config"; }
  std::filesystem::path data() const { return root_.path() / "data"; }

 private:
  TempDir root_;
};

// Starts a D-Bus session bus of this process's own and points
// DBUS_SESSION_BUS_ADDRESS at it, so that names such as the watcher's never
// meet those of tests running beside it. Stopped by process id at exit.
void use_private_session_bus();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false);

}  // namespace corvamote::testing
