#pragma once
// Serves the embedded interface by request path: the lookup with the page as the fallback, Brotli
// decoding, and the content-security policy the page is sent with. No GTK here.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "embedded_assets.h"

namespace wrenpost::desktop {

struct AssetResponse {
  std::string_view path;  // the table entry that answered
  std::string_view content_type;
  std::string body;
  bool is_page = false;  // HTML: sent with the policy header
};

class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes);

  // Exact path, then path + ".html", then path + "/index.html", then the page itself; nothing only
  // when the table has no page (or a stream does not decode to its recorded size).
  std::optional<AssetResponse> answer(std::string_view request_path) const;
  const EmbeddedAsset* find(std::string_view path) const;
  // The policy sent with every page; the script sources carry the hashes of the script files.
  const std::string& content_security_policy() const { return policy_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::string policy_;
};

// Decodes one raw Brotli stream that must come to exactly `plain_size` bytes.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t plain_size);

}  // namespace wrenpost::desktop
