/*
 * Turns the PNG images compiled into the program into pixbufs, either all that decode or one for a
 * wanted pixel size. Both public functions decode through the same helper and hand the caller
 * references to release. The search by size relies on kEmbeddedIcons running from smallest to
 * largest.
 */
#include "app_icons.h"

#include "embedded_assets.h"

namespace wrenpost::desktop {

namespace {

GdkPixbuf* decode_png(const EmbeddedIcon& icon) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, icon.png, icon.png_size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader drops its own reference when it is released below, so the pixbuf needs one more
    // to outlive it.
    if (pixbuf) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::vector<GdkPixbuf*> load_app_icons() {
  std::vector<GdkPixbuf*> icons;
  for (const EmbeddedIcon& icon : kEmbeddedIcons)
    if (GdkPixbuf* pixbuf = decode_png(icon)) icons.push_back(pixbuf);
  return icons;
}

GdkPixbuf* app_icon_at(int size) {
  const EmbeddedIcon* best = nullptr;
  // The smallest image at least as large, else the largest: scaling down keeps the detail.
  for (const EmbeddedIcon& icon : kEmbeddedIcons) {
    // Kept on every pass, so running off the end leaves the largest: with sizes 16, 32 and 64, a
    // request for 20 stops at 32 and one for 100 ends on 64.
    best = &icon;
    if (icon.size >= size) break;
  }
  if (!best) return nullptr;
  GdkPixbuf* pixbuf = decode_png(*best);
  if (!pixbuf || best->size == size) return pixbuf;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  return scaled;
}

}  // namespace wrenpost::desktop
