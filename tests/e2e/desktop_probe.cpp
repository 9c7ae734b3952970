/*
 * Gives the end-to-end tests their view of the running program by reading the text output of
 * command-line tools and by driving its page. The window and bus queries go through run_command
 * and search its output for fixed phrases, so a tool that fails mostly looks like an absent window
 * or process. Both ways of getting a driver start a WebDriver, open a session and then share one
 * wait for the page, handing the driver to the caller only once that wait succeeds.
 */
#include "desktop_probe.h"

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/app_shell_config.h"

namespace corvamote::testing {

std::string run_command(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  // Reading to the end before pclose lets a command finish even when it writes more than the pipe
  // holds.
  size_t read;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), read);
  int rc = pclose(pipe);
  // A shell ended by a signal has no exit code, so it reports -1, the same as a failed popen.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

std::string popover_window_id() {
  auto ids = run_command("xdotool search --name '^Corvamote$'");
  for (size_t start = 0, end; (end = ids.find('\n', start)) != std::string::npos; start = end + 1) {
    auto id = ids.substr(start, end - start);
    if (run_command("xwininfo -id " + id).find("Width: 364") != std::string::npos) return id;
  }
  return "";
}

std::string popover_map_state() {
  auto id = popover_window_id();
  if (id.empty()) return "none";
  auto info = run_command("xwininfo -id " + id);
  auto at = info.find("Map State: ");
  if (at == std::string::npos) return "none";
  // The label is 11 characters long: with it at 2 and the line's end at 23, the state is the 23 -
  // 2 - 11 = 10 characters of "IsViewable".
  return info.substr(at + 11, info.find('\n', at) - at - 11);
}

namespace {

std::string ask_the_bus(const std::string& method) {
  return run_command("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus." +
                     method + " " + app::application_identifier);
}

}  // namespace

bool no_instance_running() { return ask_the_bus("NameHasOwner").find("false") != std::string::npos; }

pid_t instance_pid() {
  // The reply reads "(uint32 1234,)": the number after the type.
  const std::string type = "uint32 ";
  const auto reply = ask_the_bus("GetConnectionUnixProcessID");
  const auto at = reply.find(type);
  // atol stops at the comma after the number; an error reply lacks the type and gives 0.
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(reply.c_str() + at + type.size()));
}

namespace {

Result<std::unique_ptr<WebDriver>> when_page_loaded(std::unique_ptr<WebDriver> driver) {
  bool ready = eventually(
      [&] {
        auto loaded = driver->execute("return document.readyState === 'complete' && !!window.corvamote");
        // A script call that fails counts as not loaded yet, so it is tried again until the time
        // runs out.
        return loaded && *loaded == true;
      },
      std::chrono::seconds(120));
  if (!ready) return fail("the application's page did not load within 120 s");
  return driver;
}

}  // namespace

Result<std::unique_ptr<WebDriver>> drive_app(const std::string& app) {
  auto driver = WebDriver::start();
  if (!driver) return driver;
  if (auto session = (*driver)->new_session(app, {"--automation"}); !session) return fail(session.error());
  return when_page_loaded(std::move(*driver));
}

Result<std::unique_ptr<WebDriver>> drive_running_app(pid_t pid) {
  // The driver that launched it gave it the address of its inspector server.
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string environment(std::istreambuf_iterator<char>(file), {});
  const std::string name = "WEBKIT_INSPECTOR_SERVER=";
  const auto at = environment.find(name);
  // Entries in environ are separated by NUL bytes, so a match inside a longer variable name or a
  // value is not accepted.
  if (at == std::string::npos || (at != 0 && environment[at - 1] != '\0'))
    return fail("the program has no inspector server");
  const auto start = at + name.size();
  auto driver = WebDriver::start(environment.substr(start, environment.find('\0', start) - start));
  if (!driver) return driver;
  if (auto session = (*driver)->new_session_on_target(); !session) return fail(session.error());
  return when_page_loaded(std::move(*driver));
}

}  // namespace corvamote::testing
