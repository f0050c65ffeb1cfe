/*
 * Finds an embedded asset for a request path, unpacks it and returns it with its type and whether
 * it is HTML. The policy text is built once in the constructor and reused for every page. Lookups
 * are binary searches over a borrowed span, so the assets must be sorted by path and outlive the
 * table, as must any response, whose path and type are views into them.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace wrenpost::desktop {

namespace {

std::string build_policy(std::span<const std::string_view> script_hashes) {
  std::string scripts = "'self'";
  // Each hash is added verbatim after a space, so it must already be written as a complete policy
  // source.
  for (std::string_view hash : script_hashes) (scripts += ' ') += hash;
  return "default-src 'self'; img-src 'self' data: blob: https: http:; "
         "style-src 'self' 'unsafe-inline'; script-src " + scripts +
         "; connect-src 'self'; frame-src 'self'; object-src 'none'";
}

bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes)
    : assets_(assets), policy_(build_policy(script_hashes)) {}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first entry not less than the path, which on a miss is a different
  // asset, hence the equality test.
  return it != assets_.end() && it->path == path ? &*it : nullptr;
}

std::optional<AssetResponse> AssetTable::answer(std::string_view request_path) const {
  const std::string path(request_path);
  const EmbeddedAsset* asset = find(path);
  // For "/" the tries are "/", "/.html" and "//index.html" before the fallback "/index.html".
  if (!asset) asset = find(path + ".html");
  if (!asset) asset = find(path + "/index.html");
  if (!asset) asset = find("/index.html");
  if (!asset) return std::nullopt;
  auto body = brotli_decode(asset->brotli, asset->brotli_size, asset->plain_size);
  if (!body) return std::nullopt;
  return AssetResponse{asset->path, asset->content_type, std::move(*body), is_html(asset->content_type)};
}

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t plain_size) {
  // One byte of headroom tells a stream that decodes to more than its recorded size.
  std::string out(plain_size + 1, '\0');
  size_t decoded = out.size();
  // `decoded` goes in as the capacity and comes out as the length. With plain_size 100 the buffer
  // holds 101: a 101-byte result decodes but fails the comparison, and a longer one fails for lack
  // of room.
  if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != plain_size)
    return std::nullopt;
  out.resize(decoded);
  return out;
}

}  // namespace wrenpost::desktop
