#include "platform/gtk/gtk_shell_host.h"

#include <gtk/gtk.h>
#ifdef CORVAMOTE_AUTOMATION
#include <sys/prctl.h>
#endif
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/gtk/end_signals.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_message.h"
#include "platform/gtk/page_origin.h"
#include "platform/gtk/web_pages.h"
#include "platform/gtk/web_process_recovery.h"

namespace corvamote::platform::gtk {

std::string_view page_api_script();

struct GtkShellHost::Impl {
  std::function<DesktopFacilities()> make_facilities;
  DesktopFacilities facilities;
  GtkShellOptions options;

  // For one run.
  const ShellConfig* shell_config = nullptr;
  std::vector<Facility> facility_list;
  ShellHooks hooks;
  std::optional<MainThread> main;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<WebPages> pages;
  std::unique_ptr<WebProcessRecovery> page_recovery;
  GtkApplication* app = nullptr;
  std::optional<std::string> error;
  std::optional<int> exit_status;
  bool own_launch_handled = false;
  bool started_up = false;
  bool automation = false;
  bool notifications_started = false;
  // The termination signals, watched from the first run to the host's end,
  // so that a second one while the application ends changes nothing.
  std::optional<EndSignalWatch> end_signals;

  bool create_application(const std::string& id);
  void start();
  int run_application();
  void request_exit(int status);
  void stop_with(std::string message);
  Status start_facilities();
  void create_windows();
  WebKitWebView* create_view(WebKitWebView* share_process_with);
  void load_pages_again();
  void second_launch();
#ifdef CORVAMOTE_AUTOMATION
  // The main window's label (the shell config's first window): the one a driven run drives.
  std::string main_window_label() const {
    return shell_config && !shell_config->windows.empty() ? shell_config->windows.front().label : std::string();
  }
#endif
  void on_page_message(WebKitWebView* view, const std::string& json, const std::shared_ptr<PageReply>& reply);
  void deliver_links(GFile** files, int count);

  static void on_startup(GApplication*, gpointer impl);
  static void on_activate(GApplication*, gpointer impl);
  static void on_open(GApplication*, GFile** files, gint count, gchar* hint, gpointer impl);
  static void on_view_close(WebKitWebView* view, gpointer impl);
  static gboolean on_end_signal(gpointer impl);
#ifdef CORVAMOTE_AUTOMATION
  static gint on_local_options(GApplication*, GVariantDict* options, gpointer impl);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer impl);
#endif
};

namespace {

void begin_window_drag(GtkWindow* window) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

// Every size of the icon that decodes; the window manager picks among them.
void set_default_icons(const std::vector<std::vector<unsigned char>>& pngs) {
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
      if (auto* icon = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(icon));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  if (icons) gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

void GtkShellHost::Impl::request_exit(int status) {
  main->post([this, status] {
    if (!exit_status) exit_status = status;
    g_application_quit(G_APPLICATION(app));
  });
}

void GtkShellHost::Impl::stop_with(std::string message) {
  if (!error) error = std::move(message);
  g_application_quit(G_APPLICATION(app));
}

Status GtkShellHost::Impl::start_facilities() {
  for (auto facility : facility_list) {
    switch (facility) {
      case Facility::url_opener:
        if (!facilities.urls) return fail("the URL opener is not available");
        break;
      case Facility::notifications:
        if (!notify_init(shell_config->product_name.c_str())) return fail("notifications could not be initialised");
        notifications_started = true;
        break;
      case Facility::deep_links:
        if (!facilities.schemes) return fail("deep links are not available");
        break;
      case Facility::autostart:
        if (!facilities.launch_at_login) return fail("launch at login is not available");
        break;
      case Facility::global_shortcuts:
        if (!facilities.shortcuts) return fail("global shortcuts are not available");
        break;
    }
  }
  return {};
}

void GtkShellHost::Impl::create_windows() {
  pages = std::make_unique<WebPages>(
      *shell_config, page_api_script(), *main, automation,
      [this](WebKitWebView* view, std::string json, std::shared_ptr<PageReply> reply) {
        on_page_message(view, json, reply);
      });
#ifdef CORVAMOTE_AUTOMATION
  if (automation) g_signal_connect(pages->web_context(), "automation-started", G_CALLBACK(on_automation_started), this);
#endif
  page_recovery = std::make_unique<WebProcessRecovery>([this] { load_pages_again(); });
  set_default_icons(shell_config->icon_pngs);
  // Every window's page runs in the first window's web process.
  WebKitWebView* first_view = nullptr;
  for (const auto& config : shell_config->windows) {
    WebKitWebView* view = create_view(first_view);
    if (!first_view) first_view = view;
    auto window = std::make_shared<GtkShellWindow>(config, view, *main, hooks.on_window_event);
    gtk_window_set_application(window->gtk_window(), app);
    shell->add_window(window);
    webkit_web_view_load_uri(view, page_url(config.url).c_str());
    if (config.visible) gtk_widget_show(GTK_WIDGET(window->gtk_window()));
  }
}

WebKitWebView* GtkShellHost::Impl::create_view(WebKitWebView* share_process_with) {
  WebKitWebView* view = pages->create_view(share_process_with);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  page_recovery->watch(view);
  return view;
}

// The web process of the pages ended. The first window's page loads again,
// which starts a new web process; every other window gets a new view that
// shares it (its own page loaded again would get a web process of its own).
void GtkShellHost::Impl::load_pages_again() {
  WebKitWebView* first_view = nullptr;
  for (const auto& config : shell_config->windows) {
    auto window = shell->window(config.label);
    auto* gtk_window = window ? static_cast<GtkShellWindow*>(window.get()) : nullptr;
    if (!gtk_window || !gtk_window->web_view()) continue;
    if (!first_view) {
      first_view = gtk_window->web_view();
      webkit_web_view_reload(first_view);
      continue;
    }
    WebKitWebView* view = create_view(first_view);
    gtk_window->replace_view(view);
    webkit_web_view_load_uri(view, page_url(config.url).c_str());
  }
}

void GtkShellHost::Impl::second_launch() {
  if (hooks.on_second_launch) hooks.on_second_launch(*shell);
}

void GtkShellHost::Impl::on_page_message(WebKitWebView* view, const std::string& json,
                                         const std::shared_ptr<PageReply>& reply) {
  auto message = parse_page_message(json);
  if (!message) {
    reply->send(false, message.error());
    return;
  }
  switch (message->kind) {
    case PageMessage::Kind::invoke: {
      CommandCall call{message->command, message->args_json, message->bytes_payload,
                       [reply](CommandReply answer) { reply->send(answer.ok, std::move(answer.body)); }};
      if (!hooks.on_command) {
        reply->send(false, "Command " + message->command + " not found");
        return;
      }
      hooks.on_command(*shell, std::move(call));
      return;
    }
    case PageMessage::Kind::emit:
      (void)shell->emit(message->event, message->payload_json);
      reply->send(true, "null");
      return;
    case PageMessage::Kind::start_dragging:
      if (auto window = shell->window_of(view); window && window->gtk_window()) begin_window_drag(window->gtk_window());
      reply->send(true, "null");
      return;
  }
}

void GtkShellHost::Impl::deliver_links(GFile** files, int count) {
  nlohmann::json links = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    bool ours = scheme && std::any_of(shell_config->deep_link_schemes.begin(), shell_config->deep_link_schemes.end(),
                                      [&](const std::string& s) { return g_ascii_strcasecmp(s.c_str(), scheme) == 0; });
    if (ours) links.push_back(uri);
    g_free(scheme);
    g_free(uri);
  }
  if (links.empty()) return;
  if (hooks.on_deep_links)
    hooks.on_deep_links(*shell, links.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkShellHost::Impl::on_startup(GApplication* app, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // The application lives in the tray: hidden windows must not end it.
  g_application_hold(app);
  impl->started_up = true;
  // Registered early by the hand-over, the instance starts once run() has its shell config.
  if (impl->shell_config) impl->start();
}

void GtkShellHost::Impl::start() {
  if (make_facilities) facilities = make_facilities();
  if (auto status = start_facilities(); !status) return stop_with(status.error());
  create_windows();
  if (hooks.setup) {
    if (auto status = hooks.setup(*shell); !status) return stop_with(status.error());
  }
}

void GtkShellHost::Impl::on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->error) return;
  // The first activation is this process's own start; later ones are second launches.
  if (!impl->own_launch_handled) {
    impl->own_launch_handled = true;
    return;
  }
  impl->second_launch();
}

void GtkShellHost::Impl::on_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->error) return;
  bool second_launch = impl->own_launch_handled;
  impl->own_launch_handled = true;
  bool has_deep_links = std::find(impl->facility_list.begin(), impl->facility_list.end(), Facility::deep_links) !=
                        impl->facility_list.end();
  if (has_deep_links) impl->deliver_links(files, count);
  else if (second_launch) impl->second_launch();
}

void GtkShellHost::Impl::on_view_close(WebKitWebView* view, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  auto window = impl->shell->window_of(view);
  if (!window) return;
#ifdef CORVAMOTE_AUTOMATION
  // WebDriver closes the main view when its session ends: the run is over.
  if (impl->automation) {
    if (window->label() == impl->main_window_label()) impl->request_exit(0);
    return;
  }
#endif
  window->request_close();
}

gboolean GtkShellHost::Impl::on_end_signal(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (impl->hooks.on_end_requested) impl->hooks.on_end_requested(*impl->shell);
  else impl->request_exit(0);
  return G_SOURCE_CONTINUE;
}

#ifdef CORVAMOTE_AUTOMATION
void GtkShellHost::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->shell_config->product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* impl = static_cast<Impl*>(data);
                     auto window = impl->shell->window(impl->main_window_label());
                     auto* gtk_window = window ? static_cast<GtkShellWindow*>(window.get()) : nullptr;
                     return gtk_window ? gtk_window->web_view() : nullptr;
                   }),
                   impl);
}

gint GtkShellHost::Impl::on_local_options(GApplication* app, GVariantDict* options, gpointer) {
  if (!g_variant_dict_contains(options, "automation")) return -1;
  // A driven run ends with its driver, also when the driver is killed.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A driven run has to be the one instance: forwarding itself to a running
  // copy would leave the driver waiting for a window that never comes.
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr, "corvamote: cannot register on the session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  if (g_application_get_is_remote(app)) {
    std::fprintf(stderr, "corvamote: another instance is running; an automation run must be the only one\n");
    return 1;
  }
  return -1;
}
#endif

bool GtkShellHost::Impl::create_application(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return false;
  app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
#ifdef CORVAMOTE_AUTOMATION
  // Known before the instance registers, which may create the windows.
  automation = std::find(options.arguments.begin(), options.arguments.end(), "--automation") != options.arguments.end();
  g_application_add_main_option(G_APPLICATION(app), "automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Let WebKitWebDriver drive the application", nullptr);
  g_signal_connect(app, "handle-local-options", G_CALLBACK(on_local_options), this);
#endif
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app, "open", G_CALLBACK(on_open), this);
  return true;
}

int GtkShellHost::Impl::run_application() {
  std::vector<char*> argv;
  for (auto& argument : options.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(app), static_cast<int>(argv.size()) - 1, argv.data());
}

GtkShellHost::GtkShellHost(std::function<DesktopFacilities()> make_facilities, GtkShellOptions options)
    : impl_(std::make_unique<Impl>()) {
  // WebKit's watch on the machine's memory reads /proc/meminfo and the cgroup
  // files a byte at a time every second or so, the largest cost of the
  // program waiting in the tray; two small pages have little to give back
  // when memory runs short. Set here, before any thread that could read the
  // environment; a value the user set stays.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  impl_->make_facilities = std::move(make_facilities);
  impl_->options = std::move(options);
}

GtkShellHost::~GtkShellHost() {
  impl_->end_signals.reset();
  if (impl_->app) g_object_unref(impl_->app);
}

std::optional<int> GtkShellHost::hand_over_to_running_instance() {
  auto& impl = *impl_;
  // Without a display this process could not be the instance: run() reports it.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  if (!impl.app && !impl.create_application(impl.options.application_id)) return std::nullopt;
  GError* error = nullptr;
  // A failure here comes back when the application runs.
  if (!g_application_register(G_APPLICATION(impl.app), nullptr, &error)) {
    g_error_free(error);
    return std::nullopt;
  }
  if (!g_application_get_is_remote(G_APPLICATION(impl.app))) return std::nullopt;
  return impl.run_application();
}

Result<int> GtkShellHost::run(const ShellConfig& shell_config, const std::vector<Facility>& facilities, ShellHooks hooks) {
  auto& impl = *impl_;
  impl.shell_config = &shell_config;
  impl.facility_list = facilities;
  impl.hooks = std::move(hooks);
  impl.main.emplace();
  impl.shell = std::make_unique<GtkShell>(*impl.main, impl.facilities, shell_config.deep_link_schemes,
                                          [&impl](int status) { impl.request_exit(status); });

  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  const std::string id = impl.options.application_id.empty() ? shell_config.identifier : impl.options.application_id;
  if (!impl.app && !impl.create_application(id)) return fail("invalid application id " + id);
  if (!impl.end_signals) impl.end_signals.emplace(Impl::on_end_signal, &impl);
  int status = 0;
  if (impl.started_up) impl.start();
  if (!impl.error) status = impl.run_application();

  impl.main->stop();
  impl.page_recovery.reset();
  impl.shell->destroy_windows();
  impl.pages.reset();
  if (impl.notifications_started) notify_uninit();
  if (impl.error) return fail(*impl.error);
  if (impl.exit_status) return *impl.exit_status;
  return status;
}

}  // namespace corvamote::platform::gtk
