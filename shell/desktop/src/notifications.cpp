/*
 * Shows a desktop notification over the session bus. The caller's thread connects and checks that
 * a notification server exists, so those failures come back as a status; the sending is then
 * handed to the GTK thread. There the server's capabilities are asked for before the first send
 * and remembered, which decides whether the body is escaped. From that point on nothing blocks,
 * and a failed send is only logged.
 */
#include "notifications.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "app_icons.h"
#include "main_thread.h"
#include "secret/credentials.h"
#include "util/log.h"

namespace wrenpost::desktop {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// The bus itself answers these at once; the limit only guards against a wedged bus.
constexpr int kBusQuestionMs = 5000;

struct Notification {
  std::string title;
  std::string body;
};

// Whether the server reads the body as markup: asked once, on the GTK thread.
std::optional<bool> server_reads_markup;

// One text with its reason: the page shows only an error's outer text.
Error failure(const std::string& reason) { return Error("не удалось показать уведомление: " + reason); }

// Takes ownership of `error` and frees it; `fallback` serves when GLib gave none.
Error failure(GError* error, const char* fallback) {
  const std::string reason = error ? error->message : fallback;
  if (error) g_error_free(error);
  return failure(reason);
}

// A question to the bus daemon itself, which answers at once.
Result<GVariant*> ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* answer_type) {
  GError* error = nullptr;
  // Blocks the calling thread for at most the limit. An answer of another type than `answer_type`
  // counts as an error, so callers can unpack it unchecked; they must unref it.
  GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(answer_type),
                                                 G_DBUS_CALL_FLAGS_NONE, kBusQuestionMs, nullptr, &error);
  if (!answer) return failure(error, "шина сеанса не ответила");
  return answer;
}

// True when someone owns the server's name or the bus can start it.
Result<bool> server_present(GDBusConnection* bus) {
  GVariant* owned = WP_TRY(ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kServer), "(b)"));
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (has_owner) return true;

  // A server that is not running yet still counts when the bus can start it, because the later
  // call to its name launches it.
  GVariant* startable = WP_TRY(ask_bus(bus, "ListActivatableNames", nullptr, "(as)"));
  GVariantIter* names = nullptr;
  g_variant_get(startable, "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = g_str_equal(name, kServer);
  // The names read with "&s" point into `startable`, so it is released only after the search.
  g_variant_iter_free(names);
  g_variant_unref(startable);
  return found;
}

// The application icon as the raw image structure of the notification hints, or null when there is
// no icon. The result is floating, and the hints builder takes it over.
GVariant* image_hint() {
  GdkPixbuf* icon = app_icon_at(64);
  if (!icon) return nullptr;
  // The pixels are copied into the variant, so the icon can be released before the message is
  // sent.
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(icon),
                                               gdk_pixbuf_get_byte_length(icon), 1);
  GVariant* image = g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon),
                                  gdk_pixbuf_get_rowstride(icon), gdk_pixbuf_get_has_alpha(icon),
                                  gdk_pixbuf_get_bits_per_sample(icon), gdk_pixbuf_get_n_channels(icon), pixels);
  g_object_unref(icon);
  return image;
}

// The caller has long had its ok status by now, so the log is the only place left for this error.
void log_failure(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer) return g_variant_unref(answer);
  log::warn("wrenpost", "сервер уведомлений не показал уведомление", {{"error", error->message}});
  g_error_free(error);
}

void send(GDBusConnection* bus, const Notification& note) {
  std::string body = note.body;
  // For a server that reads markup, "R&D" must go out as "R&amp;D"; to another server the escape
  // would show up literally. An unknown answer counts as no markup.
  if (server_reads_markup.value_or(false)) {
    char* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  // Needs no clearing: building the call's arguments below consumes the builder along with its
  // hints.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(secret::kServiceName).c_str()));
  if (GVariant* image = image_hint()) g_variant_builder_add(&hints, "{sv}", "image-data", image);
  // Replaces nothing (id 0): every call is a notification of its own.
  g_dbus_connection_call(bus, kServer, kServerPath, kServer, "Notify",
                         g_variant_new("(susssasa{sv}i)", "WrenPost", 0u, "", note.title.c_str(), body.c_str(),
                                       nullptr, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, log_failure, nullptr);
}

// On the GTK thread: asks for the capabilities once (without waiting), then sends.
void send_when_capabilities_known(GDBusConnection* bus, Notification note) {
  // Once the answer is stored, later notifications go out directly.
  if (server_reads_markup) return send(bus, note);
  struct Pending {
    GDBusConnection* bus;
    Notification note;
  };
  // Notifications arriving before the first answer each ask for themselves, and each is sent from
  // its own callback. `Pending` holds its own bus reference because the caller drops its one as
  // soon as this returns.
  g_dbus_connection_call(
      bus, kServer, kServerPath, kServer, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the pending note from here on, so it is freed however the call ended.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        bool markup = false;
        if (answer) {
          GVariantIter* caps = nullptr;
          g_variant_get(answer, "(as)", &caps);
          const char* cap = nullptr;
          while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || g_str_equal(cap, "body-markup");
          g_variant_iter_free(caps);
          g_variant_unref(answer);
          // Stored only after a real answer: when the question fails, this note is still sent and
          // the next one asks again.
          if (!server_reads_markup) server_reads_markup = markup;
        }
        send(pending->bus, pending->note);
        g_object_unref(pending->bus);
      },
      new Pending{G_DBUS_CONNECTION(g_object_ref(bus)), std::move(note)});
}

}  // namespace

// May block for the bus connection and two bus questions, up to 5 seconds each. An ok status means
// a server was found and the notification was handed over, not that it was shown.
Status show_notification(const std::string& title, const std::string& body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return failure(error, "нет шины сеанса");
  // The program must outlive the bus going away (the tray keeps the same shared connection).
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  auto present = server_present(bus);
  if (!present || !*present) {
    g_object_unref(bus);
    if (!present) return std::move(present).error();
    return failure("на шине сеанса нет сервера уведомлений");
  }
  // The bus reference taken above passes to this task, which releases it after sending has begun.
  run_on_main([bus, note = Notification{title, body}]() mutable {
    send_when_capabilities_known(bus, std::move(note));
    g_object_unref(bus);
  });
  return ok_status();
}

}  // namespace wrenpost::desktop
