#pragma once
// The application icon, from the PNGs compiled into the program.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

namespace wrenpost::desktop {

// Every embedded size, smallest first (owned references; free with g_object_unref). Empty when
// the program was built without icons.
std::vector<GdkPixbuf*> load_app_icons();
// The embedded image closest to `size` pixels, scaled to it; nullptr when there is none.
GdkPixbuf* app_icon_at(int size);

}  // namespace wrenpost::desktop
