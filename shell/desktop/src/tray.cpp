/*
 * Puts an icon with a menu on the desktop, over D-Bus where a tray host answers and as an XEmbed
 * icon elsewhere. With a session bus, start exports the item and the menu and then asks for a bus
 * name; getting the name starts the watch for the host, and each appearance of the host leads to a
 * registration. Every outcome on the bus ends in set_registered, which switches between the two
 * icons and tells the owner. The callbacks carry a bare pointer to the tray and share its one menu
 * and its one set of pixmaps.
 */
#include "tray.h"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include "app_icons.h"
#include "icon_pixels.h"
#include "util/log.h"

// GtkStatusIcon is deprecated in GTK 3, yet it is the only XEmbed tray icon there is.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace wrenpost::desktop {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Used both as the bus name to call and as the interface name of the call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The types declared here bind on_property: each value it returns must have the signature given
// for that name, such as a(iiay) for IconPixmap or (sa(iiay)ss) for ToolTip.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/><signal name="NewToolTip"/><signal name="NewStatus"><arg type="s"/></signal>
  <property name="Category" type="s" access="read"/><property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/><property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/><property name="IconThemePath" type="s" access="read"/>
  <property name="Menu" type="o" access="read"/><property name="ItemIsMenu" type="b" access="read"/>
  <property name="IconName" type="s" access="read"/><property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
 </interface>
</node>)xml";

// The icon at the sizes tray hosts draw, in the item's pixel order.
GVariant* icon_pixmaps() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  bool any = false;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    GdkPixbuf* icon = app_icon_at(size);
    // A size that cannot be had is skipped; one usable size is enough for the result to count.
    if (!icon) continue;
    const int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
    // The pixels belong to the icon, so they are converted before it is released. The row stride
    // is passed because rows may be padded beyond width times channels.
    auto argb = argb_from_rgba(gdk_pixbuf_read_pixels(icon), width, height, gdk_pixbuf_get_rowstride(icon),
                               gdk_pixbuf_get_n_channels(icon));
    g_object_unref(icon);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
    any = true;
  }
  // The builder returns a floating value. Sinking it gives the tray a reference of its own, which
  // lasts over many property reads until the destructor drops it.
  GVariant* pixmaps = g_variant_ref_sink(g_variant_builder_end(&builder));
  if (any) return pixmaps;
  g_variant_unref(pixmaps);
  return nullptr;
}

// The item stores the address of the action, not a copy, so the function must stay in place as
// long as the menu can be clicked. The tray passes members of actions_ and cannot be copied, which
// keeps those addresses fixed.
GtkWidget* menu_item(GtkWidget* menu, const char* label, const std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     (*static_cast<const std::function<void()>*>(data))();
                   }),
                   const_cast<std::function<void()>*>(action));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

}  // namespace

Tray::Tray(Actions actions) : actions_(std::move(actions)) {}

// Undoes only the steps that were reached: a zero id or a null pointer marks one that never ran.
// Unregistering the object needs the connection, so bus_ is released after it.
Tray::~Tray() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (bus_) g_object_unref(bus_);
  if (status_icon_) g_object_unref(status_icon_);
  if (pixmaps_) g_variant_unref(pixmaps_);
}

bool Tray::start() {
  menu_ = gtk_menu_new();
  menu_item(menu_, "Открыть WrenPost", &actions_.show_window);
  menu_item(menu_, "Синхронизировать", &actions_.sync);
  menu_item(menu_, "Выйти", &actions_.quit);
  gtk_widget_show_all(menu_);
  pixmaps_ = icon_pixmaps();
  if (!pixmaps_) {
    log::error("wrenpost", "не удалось создать иконку в трее", {{"error", "иконка приложения не встроена"}});
    return false;
  }
  // Without a session bus only the status icon is possible.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The reference obtained above passes to bus_, and the destructor gives it back.
  if (bus) export_item(bus);
  else ensure_status_icon();
  return true;
}

void Tray::flush_bus() {
  if (bus_) g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

bool Tray::available() const {
  // Having created a status icon proves nothing, since it is visible only once a tray has embedded
  // it.
  return registered_ || (status_icon_ && gtk_status_icon_is_embedded(status_icon_));
}

void Tray::export_item(GDBusConnection* bus) {
  bus_ = bus;
  // A bus that goes away must not end the program (GDBus would raise SIGTERM).
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  // The object and the menu are in place before the name is requested, so a host that reacts to
  // the name finds both to read.
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  // The menu is exported on the same shared connection, so the host finds it at our name.
  auto* server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(server, dbusmenu_gtk_parse_menu_structure(menu_));
  menu_server_ = G_OBJECT(server);

  // The process id keeps two running copies apart: process 4242 asks for
  // org.kde.StatusNotifierItem-4242-1.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  name_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        // The watch begins only once the name is ours, because registration sends that name to the
        // watcher. GDBus reports the present state first: a watcher already running leads straight
        // to registration, a missing one to the status icon. A watcher that restarts later gets
        // the item registered again.
        tray->watch_id_ = g_bus_watch_name_on_connection(
            tray->bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, gpointer self) {
              static_cast<Tray*>(self)->register_with_watcher();
            },
            +[](GDBusConnection*, const char*, gpointer self) {
              auto* tray = static_cast<Tray*>(self);
              tray->set_registered(false);
            },
            tray, nullptr);
      },
      +[](GDBusConnection*, const char*, gpointer self) {
        // No name (or the bus closed): the status icon is all that is left.
        auto* tray = static_cast<Tray*>(self);
        tray->set_registered(false);
      },
      this, nullptr);
}

// Sends the request without blocking and gives it 5000 ms. An error or a timeout yields a null
// reply, which counts as not registered and brings up the status icon; the content of a good reply
// is not used.
void Tray::register_with_watcher() {
  g_dbus_connection_call(
      bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* bus, GAsyncResult* result, gpointer self) {
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
        static_cast<Tray*>(self)->set_registered(reply != nullptr);
        if (reply) g_variant_unref(reply);
      },
      this);
}

// Keeps at most one of the two icons showing. The status icon is hidden rather than destroyed, so
// it can return when the watcher goes away. The owner is told on every call, even when the state
// is the same as before, so its handler must bear repeats.
void Tray::set_registered(bool registered) {
  registered_ = registered;
  if (registered_ && status_icon_) gtk_status_icon_set_visible(status_icon_, FALSE);
  if (!registered_) ensure_status_icon();
  actions_.availability_changed();
}

void Tray::ensure_status_icon() {
  // A second call only shows the existing icon again, so the signals below are connected once.
  if (status_icon_) return gtk_status_icon_set_visible(status_icon_, TRUE);
  GdkPixbuf* icon = app_icon_at(32);
  status_icon_ = gtk_status_icon_new_from_pixbuf(icon);
  g_object_unref(icon);
  gtk_status_icon_set_tooltip_text(status_icon_, "WrenPost");
  gtk_status_icon_set_title(status_icon_, "WrenPost");
  g_signal_connect(status_icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                     static_cast<Tray*>(self)->actions_.toggle_window();
                   }),
                   this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     gtk_menu_popup_at_pointer(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr);
                   }),
                   this);
  // Embedding happens after creation, when a tray takes the icon, and can end later; without this
  // signal the owner would not learn that available() has changed.
  g_signal_connect(status_icon_, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<Tray*>(self)->actions_.availability_changed();
                   }),
                   this);
}

void Tray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  if (g_strcmp0(method, "Activate") == 0) {
    tray->actions_.toggle_window();
  } else if (g_strcmp0(method, "ContextMenu") == 0) {
    // Only hosts that do not read the exported menu ask for this.
    gint x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(tray->menu_), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }
  // Every method is answered with an empty result, including SecondaryActivate and Scroll, which
  // do nothing here; a caller left without an answer would wait for its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Tray::on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                            gpointer self) {
  auto* tray = static_cast<Tray*>(self);
  const std::string property = name;
  if (property == "Category") return g_variant_new_string("Communications");
  if (property == "Id") return g_variant_new_string("wrenpost");
  if (property == "Title") return g_variant_new_string("WrenPost");
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // GDBus drops one reference to a value that is not floating, so an extra one is handed out;
  // otherwise the first read would use up the tray's own.
  if (property == "IconPixmap") return g_variant_ref(tray->pixmaps_);
  // Must follow the IconPixmap test, as that name has the same ending. The overlay and attention
  // pixmaps get an empty array of the declared type, not the empty string returned at the end.
  if (property.ends_with("Pixmap")) return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (property == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         "WrenPost", "");
  return g_variant_new_string("");  // IconName, IconThemePath and the other names: none
}

}  // namespace wrenpost::desktop

G_GNUC_END_IGNORE_DEPRECATIONS
