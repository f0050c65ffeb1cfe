#pragma once
// The tray icon: our own StatusNotifierItem on the session bus with its menu exported over
// dbusmenu, or an XEmbed status icon where no StatusNotifierWatcher runs.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace wrenpost::desktop {

class Tray {
 public:
  struct Actions {
    std::function<void()> toggle_window;  // left click
    std::function<void()> show_window;    // "Открыть WrenPost"
    std::function<void()> sync;           // "Синхронизировать"
    std::function<void()> quit;           // "Выйти"
    std::function<void()> availability_changed;
  };

  explicit Tray(Actions actions);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Builds the menu and the icon and offers them to the desktop. False, with the error record
  // logged, when the program carries no icon; the program then runs without a tray.
  bool start();
  // True while a tray host shows the icon (a watcher took our item, or the status icon is embedded).
  bool available() const;
  // Writes out what is queued on the session bus: the answer to the menu click that ended the
  // program is still there when the loop stops, and the process ends right after.
  void flush_bus();

 private:
  void export_item(GDBusConnection* bus);
  void register_with_watcher();
  void set_registered(bool registered);
  void ensure_status_icon();
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                               GError** error, gpointer self);

  Actions actions_;
  GtkWidget* menu_ = nullptr;
  GVariant* pixmaps_ = nullptr;  // a(iiay), kept for every read of IconPixmap
  GDBusConnection* bus_ = nullptr;
  GObject* menu_server_ = nullptr;
  std::string bus_name_;
  guint object_id_ = 0, name_id_ = 0, watch_id_ = 0;
  bool registered_ = false;
  GtkStatusIcon* status_icon_ = nullptr;
};

}  // namespace wrenpost::desktop
