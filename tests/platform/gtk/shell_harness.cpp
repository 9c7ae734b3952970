/*
 * Hosts the real GTK shell in the test process and gives the test cases their ways into it. The
 * main function starts the shell, whose setup hook launches GoogleTest on a second thread and ends
 * the shell with its status. Helpers called on that thread post work to the main thread and wait
 * for the outcome, so they must not be called on the main thread itself. Two command-line modes
 * turn the same program into a second launch or a start that has to fail.
 */
#include "shell_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <future>
#include <thread>

#include "app/app_shell_config.h"
#include "app/window_placement.h"
#include "platform/gtk/gtk_shell_host.h"
#include "platform/gtk/gtk_window.h"
#include "x_display.h"

namespace corvamote::tests {

platform::EmbeddedFiles fixture_page_files();

namespace {

// Points at the harness that lives in main. It is set before the shell runs, because the hooks and
// helpers dereference it without a check.
ShellHarness* current = nullptr;

using Promise = std::promise<Result<std::string>>;

// Takes over the heap-allocated shared pointer that evaluate passed as user data; the unique_ptr
// frees it on both ways out. The promise is fulfilled exactly once, with the error text or the
// page's JSON.
void javascript_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Promise>> promise(static_cast<std::shared_ptr<Promise>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // There is no value when the script threw or its promise was rejected; the message then comes
  // from the GError, which belongs to this function.
  if (!value) {
    (*promise)->set_value(fail(error ? error->message : "no result"));
    if (error) g_error_free(error);
    return;
  }
  // The page serialises the result itself, so that members keep their order.
  char* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  (*promise)->set_value(std::string(json ? json : "undefined"));
  // The string is the caller's to free, and g_free accepts the null left by a result that was no
  // string.
  g_free(json);
  g_object_unref(value);
}

// Gives null both for an unknown label and for a window of another type, so callers test one
// pointer for both.
platform::gtk::GtkShellWindow* gtk_window_of(const std::string& label) {
  return dynamic_cast<platform::gtk::GtkShellWindow*>(current->shell->window(label).get());
}

// Hooks of the test application: the real window-event policy, and a few
// commands that answer in each of the ways a command can.
platform::ShellHooks test_hooks() {
  platform::ShellHooks hooks;
  hooks.on_window_event = [](platform::Window& window, platform::WindowEvent& event) {
    {
      // The inner block drops the lock before the policy runs. The policy acts on the window, and
      // an event raised from within it would come back here and try to lock the same mutex again.
      std::lock_guard lock(current->mutex);
      current->window_events.emplace_back(window.label(), event.kind);
    }
    app::on_main_window_event(current->popover_pinned, window, event);
  };
  hooks.setup = [](platform::Shell& shell) -> Status {
    current->shell = &shell;
    // The popover is placed before the test thread starts, so no test finds it unplaced.
    if (auto main = shell.window(app::main_window_label)) app::place_popover_window(*main);
    shell.listen("deep-link://new-url", [](const std::string& payload) {
      std::lock_guard lock(current->mutex);
      current->deep_links.push_back(payload);
    });
    shell.listen("test-event", [](const std::string& payload) {
      std::lock_guard lock(current->mutex);
      current->page_events.push_back(payload);
    });
    // RUN_ALL_TESTS blocks until the last test ends, so it gets its own thread while setup returns
    // and lets the main loop serve the windows. Handing its status to exit makes a failed test
    // show in the process's exit status.
    std::thread([&shell] {
      int status = RUN_ALL_TESTS();
      shell.exit(status);
    }).detach();
    return {};
  };
  // As the application wires them.
  hooks.on_second_launch = [](platform::Shell& shell) { app::show_popover(shell); };
  hooks.on_deep_links = [](platform::Shell& shell, const std::string& urls_json) {
    (void)shell.emit("deep-link://new-url", urls_json);
  };
  hooks.on_command = [](platform::Shell& shell, platform::CommandCall call) {
    if (call.command == "echo") {
      // The arguments are inserted as JSON, not as a quoted string, so the page gets back the
      // structure it sent.
      call.reply({true, std::string(R"({"args":)") + call.args_json + R"(,"bytes":)" +
                            (call.bytes_payload ? "true" : "false") + "}"});
    } else if (call.command == "fail") {
      call.reply({false, "Nope: the \"fail\" command always fails."});
    } else if (call.command == "later") {
      // The call moves into the thread because the reply is sent after this hook has returned.
      std::thread([call = std::move(call)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        call.reply({true, R"("from a worker thread")"});
      }).detach();
    } else if (call.command == "query_windows") {
      // Runs on the main thread: the shell must answer without waiting for itself.
      auto main = shell.window(app::main_window_label);
      auto size = main->outer_size();
      auto visible = main->is_visible();
      auto monitor = main->primary_monitor();
      // The monitor needs two checks: the query may fail, and it may succeed without finding a
      // primary monitor.
      bool ok = size && visible && monitor && *monitor;
      call.reply({ok, ok ? "[" + std::to_string(size->width) + "," + std::to_string(size->height) + "," +
                               (*visible ? "true" : "false") + "]"
                         : "a window query failed"});
    } else {
      call.reply({false, "Command " + call.command + " not found"});
    }
  };
  return hooks;
}

}  // namespace

ShellHarness& harness() { return *current; }

// Runs the body on the main thread's web view and blocks the caller until the page answers or the
// timeout passes. Failures come back as errors: an unknown window, a script that throws, or no
// answer in time.
Result<std::string> evaluate(const std::string& label, const std::string& body, std::chrono::milliseconds timeout) {
  // Shared, because a page that answers after the timeout still fulfils the promise when this
  // function has long returned. For the same reason the posted closure copies what it uses.
  auto promise = std::make_shared<Promise>();
  auto future = promise->get_future();
  current->main.post([label, body, promise] {
    auto* window = gtk_window_of(label);
    if (!window || !window->web_view()) {
      promise->set_value(fail("no web view for " + label));
      return;
    }
    // The body becomes an async function of its own, so it may use await and return. The newline
    // before the closing brace keeps a trailing line comment in the body from swallowing it. A
    // body that returns nothing makes JSON.stringify give undefined, which is reported as the text
    // "undefined".
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "\n})());";
    webkit_web_view_call_async_javascript_function(window->web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, javascript_finished, new std::shared_ptr<Promise>(promise));
  });
  if (future.wait_for(timeout) != std::future_status::ready) return fail("the page did not answer in time");
  return future.get();
}

bool wait_for_pages() {
  const std::string ready =
      "return document.readyState === 'complete' && !!window.probe && window.probe.scripts.length >= 2";
  // An evaluation that fails while a page is still loading counts as not ready yet and is tried
  // again.
  bool loaded = eventually([&] {
    auto main = evaluate("main", ready);
    auto hud = evaluate("hud", ready);
    return main && *main == "true" && hud && *hud == "true";
  }, std::chrono::seconds(120));
  // The visible popover takes input once it has painted a frame.
  auto painted = evaluate("main", "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
                                  " return true");
  return loaded && painted && *painted == "true";
}

// The references captured below stay valid because run_and_wait returns after the work is over. If
// the work is never run, the result remains 0.
unsigned long x_window_of(const std::string& label) {
  unsigned long xid = 0;
  current->main.run_and_wait([&] {
    auto* window = gtk_window_of(label);
    if (!window || !window->gtk_window()) return;
    xid = x_window_id(window->gtk_window());
  });
  return xid;
}

std::string run_command(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  size_t read;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), read);
  int rc = pclose(pipe);
  // A command ended by a signal has no exit status and is reported as -1.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

}  // namespace corvamote::tests

namespace {

using corvamote::platform::gtk::GtkShellHost;
using corvamote::platform::gtk::GtkShellOptions;

// The deep-link facility's registration, kept in memory.
class SchemesOnRecord : public corvamote::platform::SchemeRegistrar {
 public:
  corvamote::Status register_schemes(const std::vector<std::string>&) override { return {}; }
};

// A second launch: hands its arguments to the running instance and ends.
int second_launch(int argc, char** argv) {
  // argv[2] is the application id of the running instance, which is how the two find each other.
  // The arguments from argv[3] on follow the program name, as in a normal launch.
  GtkShellOptions options{{argv[0]}, argv[2]};
  for (int i = 3; i < argc; ++i) options.arguments.push_back(argv[i]);
  GtkShellHost host({}, options);
  // A status means that an instance took the arguments, and this process ends with it.
  if (auto status = host.hand_over_to_running_instance()) return *status;
  std::fprintf(stderr, "no instance was running\n");
  return 1;
}

// A start whose facility cannot start: the run has to fail with its error.
int start_without_facility(char** argv) {
  GtkShellHost host({}, GtkShellOptions{{argv[0]}, argv[2]});
  auto context = corvamote::app::build_shell_config(corvamote::tests::fixture_page_files());
  // Printed below, so that the caller can tell whether the start failed before setup was reached.
  bool setup_ran = false;
  corvamote::platform::ShellHooks hooks;
  hooks.setup = [&](corvamote::platform::Shell&) -> corvamote::Status {
    setup_ran = true;
    return {};
  };
  auto status = host.run(context, {corvamote::platform::Facility::global_shortcuts}, hooks);
  std::printf("setup %s; %s\n", setup_ran ? "ran" : "did not run", status ? "no error" : status.error().c_str());
  return status ? *status : 101;
}

}  // namespace

int main(int argc, char** argv) {
  // Both special modes are settled before GoogleTest sees the arguments, since they run no tests.
  if (argc >= 3 && std::string(argv[1]) == "--second-launch") return second_launch(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--without-facility") return start_without_facility(argv);

  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no windows, so it also works without a display.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  // Declared before the host, so that it outlives the host whose hooks use it.
  corvamote::tests::ShellHarness harness;
  corvamote::tests::current = &harness;
  harness.program = argv[0];
  // The process id gives each run an application id of its own; with a shared one, a run started
  // alongside another would hand over to it and end.
  harness.application_id = "org.corvamote.ShellTest.p" + std::to_string(getpid());

  // The facilities are built by a function and hold just the in-memory registrar, so a test run
  // registers no URL schemes with the desktop.
  GtkShellHost host(
      [] {
        corvamote::platform::DesktopFacilities facilities;
        facilities.schemes = std::make_unique<SchemesOnRecord>();
        return facilities;
      },
      GtkShellOptions{{argv[0]}, harness.application_id});
  auto context = corvamote::app::build_shell_config(corvamote::tests::fixture_page_files());
  auto status = host.run(context, {corvamote::platform::Facility::notifications, corvamote::platform::Facility::deep_links},
                         corvamote::tests::test_hooks());
  if (!status) {
    std::fprintf(stderr, "the shell failed: %s\n", status.error().c_str());
    return 101;
  }
  return *status;
}
