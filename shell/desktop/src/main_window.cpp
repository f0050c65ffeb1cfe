/*
 * Builds the window around one web view and keeps it alive across closing: a close request either
 * hides it or calls `on_quit`. The constructor shows only the view inside, so the window stays off
 * screen until `show_restore_focus` or `toggle` shows it, and the page can load before that.
 */
#include "main_window.h"

#include <string>

#include "app_icons.h"
#include "page_policy.h"

namespace wrenpost::desktop {

namespace {

constexpr int kWidth = 1280, kHeight = 840, kMinWidth = 940, kMinHeight = 560;

void set_icons(GtkWindow* window) {
  GList* list = nullptr;
  for (GdkPixbuf* icon : load_app_icons()) list = g_list_append(list, icon);
  if (!list) return;
  // The default list covers the program's other windows, such as dialogs; the next call covers
  // this one.
  gtk_window_set_default_icon_list(list);
  gtk_window_set_icon_list(window, list);
  // GTK holds its own references to the icons, so the list and its references are released here.
  g_list_free_full(list, g_object_unref);
}

}  // namespace

MainWindow::MainWindow(WebKitWebContext* context, bool automation) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "WrenPost");
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  set_icons(window_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // These properties can be given only at construction, hence g_object_new with all three at once.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* window = static_cast<MainWindow*>(self);
                     if (window->close_hides()) window->hide();
                     else window->on_quit();
                     // TRUE stops GTK's default handler, which would destroy the window and leave
                     // `window_` and `view_` dangling.
                     return TRUE;
                   }),
                   this);
}

void MainWindow::load_start_page() {
  // Copied into a string because the load call needs a null-terminated address.
  const std::string start(kStartPage);
  webkit_web_view_load_uri(view_, start.c_str());
}

void MainWindow::show_restore_focus() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::toggle() {
  // A minimised window still counts as visible to GTK, so the first toggle hides it and the next
  // shows it again.
  if (is_visible()) return hide();
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

}  // namespace wrenpost::desktop
