// The tray item on a private session bus, seen from a second connection as a
// tray host sees it: the menu over com.canonical.dbusmenu, the item's
// properties and methods, and the registration with a watcher.

#include "platform/linux/status_notifier_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "app/app_shell_config.h"
#include "app/tray_and_hotkeys.h"
#include "glib_test_support.h"

namespace corvamote::platform::linux {
namespace {

using corvamote::testing::run_loop_for;
using corvamote::testing::run_loop_until;
using std::chrono::seconds;

// Opens a connection of its own instead of the shared one that g_bus_get_sync hands out, so the
// bus sees the test as a separate client with its own unique name. The address comes from
// DBUS_SESSION_BUS_ADDRESS, which must already point at the private bus. The caller owns the
// returned reference.
GDBusConnection* connect_to_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  EXPECT_NE(address, nullptr);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  EXPECT_NE(connection, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return connection;
}

// A method call from another connection, answered while this process's main
// context keeps serving the item.
struct CallResult {
  // The reply tuple, owned by whoever receives the result and null when the call failed; `error`
  // then holds the message.
  GVariant* value = nullptr;
  std::string error;
};

// The item is served by this same thread, so a synchronous call would block the very loop that has
// to answer it. The call is therefore sent asynchronously and the loop is run until the reply is
// in. Floating `parameters` are consumed by the call, so callers pass a fresh g_variant_new result
// and do not release it.
CallResult call(GDBusConnection* connection, const std::string& destination, const char* path,
                const char* interface, const char* method, GVariant* parameters) {
  struct Pending {
    bool done = false;
    CallResult result;
  } pending;
  g_dbus_connection_call(
      connection, destination.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        p->result.value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (error) p->result.error = error->message;
        g_clear_error(&error);
        p->done = true;
      },
      &pending);
  // The call itself gives up after 5000 ms, well inside these 30 seconds. The callback thus runs,
  // with a reply or a timeout error, while `pending` is still on the stack.
  EXPECT_TRUE(run_loop_until([&] { return pending.done; }, seconds(30)));
  return pending.result;
}

// Reads one property of the item through the standard Properties interface. The caller must unref
// the result, which is null after a failed call.
GVariant* get_property(GDBusConnection* connection, const std::string& destination, const char* name) {
  auto result = call(connection, destination, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  EXPECT_EQ(result.error, "");
  if (!result.value) return nullptr;
  GVariant* inner = nullptr;
  // Get answers with a tuple around a variant. Unpacking "v" gives a new reference to the inner
  // value, so the tuple can be released and the value returned.
  g_variant_get(result.value, "(v)", &inner);
  g_variant_unref(result.value);
  return inner;
}

// The names this process holds with the item's prefix; the newest one is ours.
std::string item_bus_name(GDBusConnection* connection) {
  auto result = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "ListNames", nullptr);
  // The process id in the prefix keeps out the items of other programs on the same bus.
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  std::string newest;
  if (!result.value) return newest;
  GVariantIter* names = nullptr;
  g_variant_get(result.value, "(as)", &names);
  const gchar* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) {
    // "&s" only borrows the text from the reply, so it is copied into a string that can outlive
    // the reply.
    std::string candidate = name;
    if (candidate.rfind(prefix, 0) == 0 && candidate > newest) newest = candidate;
  }
  g_variant_iter_free(names);
  g_variant_unref(result.value);
  return newest;
}

struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<guint8> argb;
};

// The item's IconPixmap property as a host reads it.
std::vector<Pixmap> read_pixmaps(GDBusConnection* host, const std::string& name) {
  // The property is an array of width, height and bytes. It stays empty both when the property
  // cannot be read and when the item has no image.
  std::vector<Pixmap> pixmaps;
  GVariant* value = get_property(host, name, "IconPixmap");
  if (!value) return pixmaps;
  for (gsize i = 0; i < g_variant_n_children(value); ++i) {
    Pixmap p;
    GVariant* bytes = nullptr;
    // "@ay" hands out the byte array as a variant of its own, so that its bytes can be taken as
    // one block and not one by one.
    g_variant_get_child(value, i, "(ii@ay)", &p.width, &p.height, &bytes);
    gsize length = 0;
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
    // `data` points into `bytes`, so the pixels are copied before that variant is released.
    p.argb.assign(data, data + length);
    g_variant_unref(bytes);
    pixmaps.push_back(std::move(p));
  }
  g_variant_unref(value);
  return pixmaps;
}

// A PNG file's pixels as A, R, G, B bytes, decoded here on its own.
std::vector<guint8> argb_of_file(const std::string& path) {
  std::vector<guint8> argb;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(image, nullptr) << path;
  if (!image) return argb;
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image)) << path;
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
  const guint8* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows start `stride` bytes apart, which can be more than width times channels because of
      // padding, so the offset is not computed from the width.
      const guint8* px = pixels + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
      // GdkPixbuf keeps pixels as R, G, B, A and the tray protocol wants A first: the bytes 10 20
      // 30 ff become ff 10 20 30.
      argb.insert(argb.end(), {px[3], px[0], px[1], px[2]});
    }
  }
  g_object_unref(image);
  return argb;
}

// Makes the PNG in memory, so the test needs no image file and knows each pixel of it.
std::vector<unsigned char> red_square_png(int size) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  // The fill colour is given as red, green, blue, alpha from the highest byte down, so this is
  // full red at full opacity.
  gdk_pixbuf_fill(image, 0xff0000ffu);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", nullptr, nullptr);
  std::vector<unsigned char> png(buffer, buffer + length);
  g_free(buffer);
  g_object_unref(image);
  return png;
}

// A watcher as a desktop's tray host runs it: it records every item that
// registers.
class FakeWatcher {
 public:
  // Puts the watcher object on the connection but does not take the well-known name. Tests decide
  // with own() and release() when the tray sees a watcher appear or vanish.
  explicit FakeWatcher(GDBusConnection* connection) : connection_(connection) {
    static const char* xml = R"xml(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)xml";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // The text is borrowed from `parameters`, and push_back makes the copy that the test
          // later compares.
          static_cast<FakeWatcher*>(data)->registered.push_back(service);
          // A null value is an empty reply. Without it the registering side would wait until its
          // call timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The registration keeps `this` for its callback, so the watcher must stay at one address
    // until the destructor unregisters it.
    registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
  }
  ~FakeWatcher() {
    // The name goes first, so that nobody is directed to a watcher whose object has already been
    // taken away. Releasing a name that is not held is answered with a result code and not an
    // error, so this also works after a test has called release() itself.
    release();
    g_dbus_connection_unregister_object(connection_, registration_);
  }

  void own() { set_name("RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u)); }
  void release() { set_name("ReleaseName", g_variant_new("(s)", "org.kde.StatusNotifierWatcher")); }

  std::vector<std::string> registered;

 private:
  // Goes through call(), so the bus has handled the request by the time this returns, and the main
  // context has run meanwhile. Tray callbacks may therefore fire inside own() and release().
  void set_name(const char* method, GVariant* parameters) {
    auto result = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                       parameters);
    if (result.value) g_variant_unref(result.value);
  }

  GDBusConnection* connection_;
  guint registration_ = 0;
};

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes before the connection because both the host and the tray find the bus through the
    // environment variable set here. Tests in one process share the bus.
    corvamote::testing::use_private_session_bus();
    host_ = connect_to_bus();
    ASSERT_NE(host_, nullptr);
  }
  void TearDown() override {
    // The tray's callbacks capture this fixture and write to vectors declared after tray_, which
    // would be destroyed before it. Ending the tray here, first, means no callback can reach a
    // vector that is gone.
    tray_.reset();
    if (host_) g_object_unref(host_);
  }

  // Builds the application's own tray: its four items and its tooltip.
  void create_tray(std::vector<std::vector<unsigned char>> icons = {}) {
    TraySpec spec;
    spec.menu = corvamote::app::tray_menu_items();
    spec.tooltip = corvamote::app::tray_tooltip;
    spec.icon_pngs = std::move(icons);
    // Both callbacks only record what arrives, so a test can check the content, the order and also
    // that nothing came.
    spec.on_menu_item = [this](const std::string& id) { menu_clicks_.push_back(id); };
    spec.on_icon_event = [this](const TrayIconEvent& event) { icon_events_.push_back(event); };
    tray_ = make_status_notifier_tray("corvamote", "Corvamote");
    auto created = tray_->create(std::move(spec));
    ASSERT_TRUE(created.ok()) << created.error();
    // The name is looked up on the bus and not taken from the tray, so it is what a real host
    // would find.
    name_ = item_bus_name(host_);
    ASSERT_FALSE(name_.empty());
  }

  GDBusConnection* host_ = nullptr;
  std::unique_ptr<TrayHost> tray_;
  // The bus name of the tray under test, the destination of the host's calls to it; empty until
  // create_tray succeeds.
  std::string name_;
  std::vector<std::string> menu_clicks_;
  std::vector<TrayIconEvent> icon_events_;
};

// `id` is the number the menu protocol uses for an entry, needed to send a click. It is not the
// text id that the application's callback receives.
struct MenuEntry {
  int id;
  std::string label;
};

// Returns the top-level entries in menu order, or an empty list when the menu could not be read in
// time.
std::vector<MenuEntry> read_menu(GDBusConnection* host, const std::string& name, const std::string& menu_path) {
  std::vector<MenuEntry> entries;
  CallResult result;
  // The menu goes on the bus once the main loop has run a moment.
  run_loop_until([&] {
    // Each try is a full call that runs the loop itself, which gives the menu time to be exported.
    // A failed try leaves only its error text, and the next one overwrites it, so the check below
    // sees the last outcome.
    result = call(host, name, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return result.value != nullptr;
  }, seconds(30));
  EXPECT_EQ(result.error, "");
  if (!result.value) return entries;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(result.value, "(u@(ia{sv}av))", &revision, &layout);
  // The layout is a triple of id, properties and children, so index 2 is the list of entries. Each
  // one is boxed in a variant and has the same triple inside.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    // The lookup leaves this untouched when an entry has no label, such as a separator, so that
    // entry reads as empty text.
    const gchar* label = "";
    g_variant_lookup(properties, "label", "&s", &label);
    // The label is borrowed from `properties`, so the entry's string must be made before the unref
    // that follows.
    entries.push_back({id, label});
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(result.value);
  return entries;
}

// The item itself says where its menu lives, and hosts follow that path, so the tests do too and
// do not assume a fixed one.
std::string menu_path_of(GDBusConnection* host, const std::string& name) {
  GVariant* menu = get_property(host, name, "Menu");
  std::string path = menu ? g_variant_get_string(menu, nullptr) : "";
  if (menu) g_variant_unref(menu);
  return path;
}

TEST_F(StatusNotifierTrayTest, MenuHasTheFourItemsInOrderWithTheirTexts) {
  create_tray();
  auto entries = read_menu(host_, name_, menu_path_of(host_, name_));
  const auto expected = corvamote::app::tray_menu_items();
  ASSERT_EQ(entries.size(), expected.size());
  // The texts are spelled out here and not taken from the application's list, so a change of
  // wording there shows up as a failure.
  EXPECT_EQ(entries[0].label, "Open Corvamote");
  EXPECT_EQ(entries[1].label, "Start / Stop Recording (Ctrl+Shift+R)");
  EXPECT_EQ(entries[2].label, "Check for Updates\u2026");
  EXPECT_EQ(entries[3].label, "Quit Corvamote");
}

TEST_F(StatusNotifierTrayTest, ClickOnEachItemCallsBackWithItsId) {
  create_tray();
  const auto path = menu_path_of(host_, name_);
  const auto entries = read_menu(host_, name_, path);
  const std::vector<std::string> expected_ids = {"open", "toggle_rec", "check_updates", "quit"};
  ASSERT_EQ(entries.size(), expected_ids.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto result = call(host_, name_, path.c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", entries[i].id, "clicked", g_variant_new_int32(0), 0u));
    EXPECT_EQ(result.error, "") << expected_ids[i];
    if (result.value) g_variant_unref(result.value);
    // The reply to Event and the application's callback are separate things, so the callback is
    // awaited too. Waiting for i + 1 clicks before sending the next one ties each click to its
    // entry: the third must bring the count to 3.
    EXPECT_TRUE(run_loop_until([&] { return menu_clicks_.size() == i + 1; }, seconds(30))) << expected_ids[i];
  }
  EXPECT_EQ(menu_clicks_, expected_ids);
  // A click in the menu must not be reported as a click on the icon as well.
  EXPECT_TRUE(icon_events_.empty());
}

TEST_F(StatusNotifierTrayTest, HostClicksAreReportedAsButtonReleases) {
  create_tray();
  const struct {
    const char* method;
    MouseButton button;
  } cases[] = {
      {"Activate", MouseButton::left},
      {"SecondaryActivate", MouseButton::middle},
      {"ContextMenu", MouseButton::right},
  };
  for (const auto& c : cases) {
    // Starting each round empty makes the size check below count the events of this method alone,
    // so a click reported twice is noticed.
    icon_events_.clear();
    auto result = call(host_, name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method,
                       g_variant_new("(ii)", 10, 20));
    EXPECT_EQ(result.error, "") << c.method;
    if (result.value) g_variant_unref(result.value);
    ASSERT_TRUE(run_loop_until([&] { return !icon_events_.empty(); }, seconds(30))) << c.method;
    ASSERT_EQ(icon_events_.size(), 1u) << c.method;
    EXPECT_EQ(icon_events_[0].kind, TrayIconEvent::Kind::click) << c.method;
    EXPECT_EQ(icon_events_[0].button, c.button) << c.method;
    EXPECT_EQ(icon_events_[0].state, ButtonState::up) << c.method;
  }
  // The reverse also holds: clicks on the icon choose nothing in the menu.
  EXPECT_TRUE(menu_clicks_.empty());
}

TEST_F(StatusNotifierTrayTest, PropertiesCarryTooltipMenuAndLeftClickForTheApplication) {
  create_tray();
  GVariant* tooltip = get_property(host_, name_, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  // The tooltip is a tuple of icon name, icon pixmaps, title and text, so index 2 is the title. It
  // is borrowed from the tuple, hence compared before the unref.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Corvamote \u2014 Bot-Free Meeting Recorder");
  g_variant_unref(tooltip);

  GVariant* is_menu = get_property(host_, name_, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  // False tells the host to send a left click as Activate and not to open the menu for it, so that
  // the application gets the click.
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* status = get_property(host_, name_, "Status");
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(g_variant_get_string(status, nullptr), "Active");
  g_variant_unref(status);

  GVariant* pixmaps = get_property(host_, name_, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  EXPECT_EQ(g_variant_n_children(pixmaps), 0u) << "an icon without an image has no pixmap";
  g_variant_unref(pixmaps);
}

TEST_F(StatusNotifierTrayTest, EachImageIsOfferedUnscaledAsAnArgbPixmapInNetworkByteOrder) {
  // Two sizes are given to show that neither is dropped or scaled to the other and that their
  // order is kept.
  create_tray({red_square_png(16), red_square_png(22)});
  auto pixmaps = read_pixmaps(host_, name_);
  ASSERT_EQ(pixmaps.size(), 2u);
  for (size_t i = 0; i < pixmaps.size(); ++i) {
    const auto& p = pixmaps[i];
    EXPECT_EQ(p.width, i == 0 ? 16 : 22);
    EXPECT_EQ(p.height, p.width);
    // Four bytes per pixel with no row padding: 1024 bytes for 16 by 16 and 1936 for 22 by 22.
    ASSERT_EQ(p.argb.size(), size_t(p.width) * size_t(p.height) * 4);
    // Opaque red: alpha, red, green, blue.
    EXPECT_EQ(p.argb[0], 0xff);
    // The second byte settles the order. The same pixel stored as a little-endian 32-bit number
    // would read 00 00 ff ff here.
    EXPECT_EQ(p.argb[1], 0xff);
    EXPECT_EQ(p.argb[2], 0x00);
    EXPECT_EQ(p.argb[3], 0x00);
  }
}

// The application's own icon reaches the host as the desktop icon set draws
// it, each size from its own file: transparent around the rounded tile, never
// the page's opaque square.
TEST_F(StatusNotifierTrayTest, TheApplicationsIconReachesTheHostTransparentAtEachSizeOfTheDesktopSet) {
  // The images come from the application's own configuration, so this covers the way from there
  // through the tray to the host.
  create_tray(corvamote::app::build_shell_config({}).icon_pngs);
  auto pixmaps = read_pixmaps(host_, name_);
  std::vector<int> sizes;
  for (const auto& p : pixmaps) {
    SCOPED_TRACE(p.width);
    sizes.push_back(p.width);
    // The reported width picks the file to compare with, so an image scaled from another size
    // would differ from its file.
    const std::string file = std::string(CORVAMOTE_ICONS_DIR) + "/hicolor/" + std::to_string(p.width) + "x" +
                             std::to_string(p.width) + "/apps/corvamote.png";
    EXPECT_EQ(p.argb, argb_of_file(file));
    ASSERT_EQ(p.argb.size(), size_t(p.width) * size_t(p.height) * 4);
    // Gives the alpha byte of one pixel. In a 16-pixel-wide image the last pixel (15, 15) is at
    // (15 * 16 + 15) * 4 = 1020, the first of its four bytes.
    const auto alpha = [&](int x, int y) { return p.argb[(size_t(y) * size_t(p.width) + size_t(x)) * 4]; };
    // The corners lie outside the rounded tile (the smallest size keeps a
    // trace of its resampling there); the centre is solid.
    const int last = p.width - 1;
    for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) EXPECT_LE(alpha(x, y), 4);
    EXPECT_EQ(alpha(p.width / 2, p.width / 2), 0xff);
    size_t clear = 0;
    // Steps from alpha byte to alpha byte and adds one for each fully transparent pixel. At least
    // one must exist even where the corners keep a faint trace.
    for (size_t i = 0; i < p.argb.size(); i += 4) clear += p.argb[i] == 0;
    EXPECT_GT(clear, 0u);
  }
  // The loop above checks nothing when no pixmap arrives, so the full list is compared here, which
  // also fixes the order from small to large.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 128}));
}

TEST_F(StatusNotifierTrayTest, ImageThatIsNotAPngFailsCreation) {
  tray_ = make_status_notifier_tray("corvamote", "Corvamote");
  TraySpec spec;
  spec.menu = corvamote::app::tray_menu_items();
  // The first image is valid, so the failure shows that one unreadable image is enough to refuse
  // the whole tray. The spec is built by hand because create_tray() asserts success.
  spec.icon_pngs = {red_square_png(16), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}};
  auto created = tray_->create(std::move(spec));
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().find("tray icon image"), std::string::npos) << created.error();
}

TEST_F(StatusNotifierTrayTest, RegistersWithAWatcherThatIsAlreadyThere) {
  FakeWatcher watcher(host_);
  watcher.own();
  create_tray();
  ASSERT_TRUE(run_loop_until([&] { return !watcher.registered.empty(); }, seconds(30)));
  // A second registration would come a little later, so the loop runs on before the list is
  // compared with exactly one name.
  run_loop_for(std::chrono::milliseconds(200));
  EXPECT_EQ(watcher.registered, std::vector<std::string>{name_});
}

TEST_F(StatusNotifierTrayTest, RegistersWhenAWatcherAppearsAndAgainWhenItReappears) {
  create_tray();
  FakeWatcher watcher(host_);
  // The watcher object exists but its name is not on the bus yet. This gives the tray time to
  // register wrongly before the list is checked to be empty.
  run_loop_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(watcher.registered.empty());

  watcher.own();
  ASSERT_TRUE(run_loop_until([&] { return watcher.registered.size() == 1; }, seconds(30)));
  watcher.release();
  // Lets the tray see the name vanish before it comes back, so that the return counts as a new
  // watcher.
  run_loop_for(std::chrono::milliseconds(200));
  watcher.own();
  ASSERT_TRUE(run_loop_until([&] { return watcher.registered.size() == 2; }, seconds(30)));
  // Both registrations carry the same name: the item stays as it is and only announces itself
  // again.
  EXPECT_EQ(watcher.registered, (std::vector<std::string>{name_, name_}));
}

TEST_F(StatusNotifierTrayTest, NameHeldByAnotherProgramFailsCreation) {
  // The first tray of this process takes the name ending in "-1".
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  auto taken = call(host_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", name.c_str(), 4u));
  ASSERT_NE(taken.value, nullptr);
  g_variant_unref(taken.value);

  tray_ = make_status_notifier_tray("corvamote", "Corvamote");
  TraySpec spec;
  spec.menu = corvamote::app::tray_menu_items();
  auto created = tray_->create(std::move(spec));
  ASSERT_FALSE(created.ok());
  // The message must include the name that was taken, so that a reader can tell what stood in the
  // way.
  EXPECT_NE(created.error().find(name), std::string::npos) << created.error();
}

// Uses no fixture, because the fixture would start a bus and this test needs none to answer.
TEST(StatusNotifierTrayWithoutBus, CreationFailsWithAReason) {
  // The variable stays set for the rest of the process, so this too relies on the test having a
  // process to itself.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvamote-test-bus", 1);
  auto tray = make_status_notifier_tray("corvamote", "Corvamote");
  TraySpec spec;
  spec.menu = corvamote::app::tray_menu_items();
  auto created = tray->create(std::move(spec));
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().find("session bus"), std::string::npos) << created.error();
}

}  // namespace
}  // namespace corvamote::platform::linux
