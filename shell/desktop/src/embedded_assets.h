#pragma once
// The interface files and icons compiled into the program (the table is generated at build time).
#include <cstddef>
#include <span>
#include <string_view>

namespace wrenpost::desktop {

// One interface file: a raw Brotli stream and what it decodes to.
struct EmbeddedAsset {
  std::string_view path;          // request path, "/index.html"
  std::string_view content_type;  // "text/html; charset=utf-8"
  const unsigned char* brotli = nullptr;
  std::size_t brotli_size = 0;
  std::size_t plain_size = 0;
};

// One square PNG of the application icon.
struct EmbeddedIcon {
  int size = 0;
  const unsigned char* png = nullptr;
  std::size_t png_size = 0;
};

// Sorted by path.
extern const std::span<const EmbeddedAsset> kEmbeddedAssets;
// "'sha256-...'" of every script file, for the page's script sources.
extern const std::span<const std::string_view> kScriptHashes;
// Smallest first.
extern const std::span<const EmbeddedIcon> kEmbeddedIcons;

}  // namespace wrenpost::desktop
