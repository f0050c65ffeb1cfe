#pragma once
// The toolkit's light or dark look kept with the page's theme: the list WebKitGTK opens for a
// <select> is a GTK window of its own, drawn in the GTK theme and not in the page's colours.
#include <glib.h>

#include <string_view>

namespace wrenpost::desktop {

class ToolkitTheme {
 public:
  // On the GTK thread, after the toolkit has started: remembers the desktop's own preference.
  ToolkitTheme();

  // On the GTK thread: the page's theme setting, "dark", "light" or "system" (the desktop's own
  // preference, as is any other value).
  void follow(std::string_view page_theme);

 private:
  gboolean desktop_prefers_dark_ = FALSE;
};

}  // namespace wrenpost::desktop
