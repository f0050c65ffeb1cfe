#pragma once
// Blocking HTTPS requests to OAuth providers (libcurl): TLS 1.2+, peer and host verified, no
// redirects, no other schemes, a time limit and a bound on the reply size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::oauth {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

struct HttpsOptions {
  // PEM certificates to trust instead of the embedded anchors (tests hand their own CA here).
  std::string ca_pem;
  Millis timeout = default_timeouts().oauth_http;
  std::size_t max_reply_bytes = 1 << 20;
};

class HttpsClient {
 public:
  explicit HttpsClient(HttpsOptions options = {});

  // Error statuses come back as replies; only transport failures are errors.
  Result<HttpReply> post_form(const std::string& url, const std::string& body) const;
  Result<HttpReply> get(const std::string& url, const std::vector<std::string>& headers) const;

 private:
  Result<HttpReply> perform(const std::string& url, const std::vector<std::string>& headers,
                            const std::string* post_body) const;
  HttpsOptions options_;
};

}  // namespace wrenpost::oauth
