/*
 * Puts an icon on the desktop panel by answering D-Bus calls on the session bus. create decodes
 * the images, builds the menu, exports the item object, takes a bus name and then watches for the
 * watcher, which is told that name each time it appears. From there control comes in through
 * callbacks: property reads are answered from the stored spec and pixmaps, clicks become icon
 * events, and menu activations are mapped back to the caller's item ids. The callbacks hold a
 * plain pointer to the tray object, so its destructor takes the registrations down before the
 * members go.
 */
#include "platform/linux/status_notifier_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <map>

#include "platform/linux/glib_util.h"
#include "platform/linux/tray_icon_pixmaps.h"

namespace corvamote::platform::linux {
namespace {

// The watcher is given only a bus name, so hosts look for the item at this conventional path.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// GDBus checks calls against this description. The type given for a property must match the
// variant that on_get_property builds for it, so change the two together.
constexpr const char* item_introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A menu label marks its access key with "_": double every one so that the
// text shows as written.
std::string menu_label(const std::string& text) {
  std::string label;
  // For example, "log_file" becomes "log__file", which the host draws with a single underscore.
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// The result is a floating reference that the caller hands on to GLib. The array type is given up
// front, so an empty list still makes a valid, empty a(iiay).
GVariant* pixmaps_variant(const std::vector<IconPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), sizeof(uint8_t));
    // The "@ay" takes the finished byte array as it is, and the builder takes over its floating
    // reference.
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

class StatusNotifierTray : public TrayHost {
 public:
  StatusNotifierTray(std::string item_id, std::string title)
      : item_id_(std::move(item_id)), title_(std::move(title)), cancellable_(g_cancellable_new()) {}

  // Undoes create in reverse order. Each step has its own guard, because create may never have run
  // or may have stopped part way. The connection goes last, since the steps before it still use
  // it.
  ~StatusNotifierTray() override {
    g_cancellable_cancel(cancellable_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    // The session connection is shared within the process and may outlive this object, so the name
    // would otherwise stay taken. No reply is awaited.
    if (owns_name_) {
      g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    if (registration_id_) g_dbus_connection_unregister_object(connection_, registration_id_);
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) g_object_unref(menu_root_);
    if (connection_) g_object_unref(connection_);
    g_object_unref(cancellable_);
  }

  Status create(TraySpec spec) override {
    if (connection_) return fail("The tray icon exists already.");
    // Decoded before anything is stored: a bad image or an absent bus leaves the object untouched,
    // and create can be called again.
    auto pixmaps = icon_pixmaps_from_pngs(spec.icon_pngs);
    if (!pixmaps) return fail(pixmaps.error());

    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) return fail("The tray icon needs the D-Bus session bus: " + take_error(error));
    connection_ = connection;
    spec_ = std::move(spec);
    pixmaps_ = std::move(*pixmaps);

    // The order matters: the menu and the item must be in place before the name is announced,
    // because a host may read the properties as soon as it hears of the item.
    build_menu();
    if (auto exported = export_item(); !exported) return exported;
    if (auto owned = own_name(); !owned) return owned;
    // The callback also runs when a watcher is already on the bus, so no separate first
    // registration is needed.
    watch_id_ = g_bus_watch_name_on_connection(connection_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &on_watcher_appeared, nullptr, this, nullptr);
    return Status::success();
  }

 private:
  // Menu ids are numbers while the caller's are strings. The root takes 0 and the entries count up
  // from 1 in spec order, so the third entry has id 3 and item_ids_[3] holds its string.
  void build_menu() {
    menu_root_ = dbusmenu_menuitem_new_with_id(0);
    int next_id = 1;
    for (const auto& item : spec_.menu) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new_with_id(next_id);
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text).c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&on_item_activated), this);
      dbusmenu_menuitem_child_append(menu_root_, entry);
      // The root now holds its own reference to the entry, so ours can go.
      g_object_unref(entry);
      item_ids_[next_id++] = item.id;
    }
    menu_server_ = dbusmenu_server_new(menu_path);
    dbusmenu_server_set_root(menu_server_, menu_root_);
  }

  Status export_item() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_introspection, &error);
    if (!node) return fail("The tray item's interface does not parse: " + take_error(error));
    // There is no setter, as the interface declares its properties read-only.
    static const GDBusInterfaceVTable vtable = {&on_method_call, &on_get_property, nullptr, {}};
    registration_id_ = g_dbus_connection_register_object(connection_, item_path, node->interfaces[0], &vtable, this,
                                                         nullptr, &error);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go on success and failure alike.
    g_dbus_node_info_unref(node);
    if (!registration_id_) return fail("The tray item could not be exported: " + take_error(error));
    return Status::success();
  }

  // Asked for synchronously so that a name held elsewhere fails start-up at
  // once, with a reason.
  Status own_name() {
    static int instance = 0;
    // The counter keeps names apart when one process makes several trays: process 4321 takes
    // org.kde.StatusNotifierItem-4321-1, then org.kde.StatusNotifierItem-4321-2.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
    // Without this flag the bus would put us in a queue for a name that is held elsewhere. With it
    // the answer is a plain refusal, and only an answer of 1 counts as success.
    constexpr guint32 do_not_queue = 4;
    constexpr guint32 primary_owner = 1;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) return fail("The tray icon's bus name " + bus_name_ + " could not be taken: " + take_error(error));
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != primary_owner) return fail("The tray icon's bus name " + bus_name_ + " is held by another program.");
    owns_name_ = true;
    return Status::success();
  }

  // The host sends one call for a whole click, so there is no separate press to report.
  void report(MouseButton button) {
    if (spec_.on_icon_event) spec_.on_icon_event(TrayIconEvent{TrayIconEvent::Kind::click, button, ButtonState::up});
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Copied because answering gives up the invocation, which owns the method string.
    const std::string name = method;
    // Answer first: the handler may end the process.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Scroll has no branch here: it is answered like the others and reports nothing.
    if (name == "Activate") {
      self->report(MouseButton::left);
    } else if (name == "SecondaryActivate") {
      self->report(MouseButton::middle);
    } else if (name == "ContextMenu") {
      self->report(MouseButton::right);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->item_id_.c_str());
    if (name == "Title") return g_variant_new_string(self->title_.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps_variant(self->pixmaps_);
    // The overlay and attention images are declared in the interface, so reads of them get an
    // empty list rather than an error.
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return pixmaps_variant({});
    if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "ToolTip") {
      // The fields are icon name, icon pixmaps, title and text. The tooltip goes in as the title,
      // and the others stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), self->spec_.tooltip.c_str(), "");
    }
    // True tells the host that the item has only a menu, so a left click should open it instead of
    // calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->spec_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    auto found = self->item_ids_.find(dbusmenu_menuitem_get_id(item));
    if (found == self->item_ids_.end() || !self->spec_.on_menu_item) return;
    // The click's reply must leave before a handler that ends the process.
    g_dbus_connection_flush_sync(self->connection_, nullptr, nullptr);
    const std::string id = found->second;
    self->spec_.on_menu_item(id);
  }

  // Runs again when a watcher comes back, for instance after the panel restarts, and so registers
  // the item anew. The call goes to the owner's unique name, which reaches the very instance that
  // appeared. The reply is not looked at.
  static void on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    g_dbus_connection_call(connection, owner, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancellable_, nullptr, nullptr);
  }

  std::string item_id_;
  std::string title_;
  GCancellable* cancellable_;
  TraySpec spec_;
  std::vector<IconPixmap> pixmaps_;
  std::map<int, std::string> item_ids_;
  GDBusConnection* connection_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  // Zero stands for not registered, as GLib never gives out 0 as a valid id; watch_id_ works the
  // same way.
  guint registration_id_ = 0;
  // Set only once the bus has confirmed ownership, so the destructor releases no name it failed to
  // get.
  bool owns_name_ = false;
  std::string bus_name_;
  guint watch_id_ = 0;
};

}  // namespace

// Nothing touches the bus until create is called on the result.
std::unique_ptr<TrayHost> make_status_notifier_tray(std::string item_id, std::string title) {
  return std::make_unique<StatusNotifierTray>(std::move(item_id), std::move(title));
}

}  // namespace corvamote::platform::linux
