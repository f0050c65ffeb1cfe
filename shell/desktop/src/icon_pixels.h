#pragma once
// Converts RGBA image rows into the A,R,G,B byte order of a StatusNotifierItem icon. No GTK here.
#include <cstdint>
#include <vector>

namespace wrenpost::desktop {

// `channels` is 3 (RGB, opaque) or 4 (RGBA, not premultiplied); rows are `rowstride` bytes apart.
std::vector<std::uint8_t> argb_from_rgba(const std::uint8_t* pixels, int width, int height, int rowstride,
                                         int channels);

}  // namespace wrenpost::desktop
