/*
 * Copies an image pixel by pixel into a tightly packed buffer of four bytes each, alpha first.
 */
#include "icon_pixels.h"

#include <cstddef>

namespace wrenpost::desktop {

std::vector<std::uint8_t> argb_from_rgba(const std::uint8_t* pixels, int width, int height, int rowstride,
                                         int channels) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Rows are found by `rowstride`, which may exceed width * channels when rows are padded.
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * rowstride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * channels;
      // RGBA 10,20,30,40 becomes 40,10,20,30; RGB 10,20,30 becomes 255,10,20,30.
      out.insert(out.end(), {channels == 4 ? p[3] : std::uint8_t{255}, p[0], p[1], p[2]});
    }
  }
  return out;
}

}  // namespace wrenpost::desktop
