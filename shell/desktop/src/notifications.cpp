#include "notifications.h"

#include <libnotify/notify.h>

#include <mutex>

#include "app_icons.h"

namespace wrenpost::desktop {

namespace {

// Asked once: whether the server reads the body as markup.
bool server_reads_markup() {
  static std::once_flag asked;
  static bool markup = false;
  std::call_once(asked, [] {
    GList* caps = notify_get_server_caps();
    for (GList* cap = caps; cap; cap = cap->next)
      if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
  });
  return markup;
}

}  // namespace

void init_notifications() { notify_init("WrenPost"); }

Status show_notification(const std::string& title, const std::string& body) {
  std::string text = body;
  if (server_reads_markup()) {
    char* escaped = g_markup_escape_text(body.c_str(), -1);
    text = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), text.c_str(), nullptr);
  if (GdkPixbuf* icon = app_icon_at(64)) {
    notify_notification_set_image_from_pixbuf(notification, icon);
    g_object_unref(icon);
  }
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (shown) return ok_status();
  Error failure(error ? error->message : "нет ответа сервера уведомлений");
  if (error) g_error_free(error);
  return failure.context("не удалось показать уведомление");
}

}  // namespace wrenpost::desktop
