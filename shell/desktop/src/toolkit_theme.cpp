/*
 * Reads GTK's dark preference once at construction and later writes the page's choice into that
 * same setting, so the object must be built before anything calls follow, or the desktop's own
 * value is lost.
 */
#include "toolkit_theme.h"

#include <gtk/gtk.h>

namespace wrenpost::desktop {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

ToolkitTheme::ToolkitTheme() {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, kPreferDark, &desktop_prefers_dark_, nullptr);
}

void ToolkitTheme::follow(std::string_view page_theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const gboolean dark = page_theme == "dark" ? TRUE : page_theme == "light" ? FALSE : desktop_prefers_dark_;
  g_object_set(settings, kPreferDark, dark, nullptr);
}

}  // namespace wrenpost::desktop
