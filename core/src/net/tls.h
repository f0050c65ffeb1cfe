#pragma once
// The TLS client configuration: TLS 1.2 and 1.3 only, the peer's certificate chain and host name
// always verified, the embedded roots as trust anchors, no client certificate.
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

// Declared only: most users of this header want TrustOptions, and asio's TLS headers (with
// OpenSSL's) are costly to parse; the few that use the context include <asio/ssl/context.hpp>.
namespace asio::ssl {
class context;
}  // namespace asio::ssl

namespace wrenpost::net {

// A PEM root that is trusted beside the embedded ones. Only tests pass one (for their private CA);
// nothing in the program reads it from a setting or the environment.
struct TrustOptions {
  std::string extra_ca_pem;
};

// The shared client context. Without an extra root it is built once per process and then only read.
Result<std::shared_ptr<asio::ssl::context>> tls_client_context(const TrustOptions& trust = {});

// True when `host` can name a TLS server: an IP address literal or a DNS name (letters, digits,
// '-', '_' and dots; labels of 1..63 bytes; at most 253 bytes in all).
bool is_valid_server_name(std::string_view host);
bool is_ip_literal(std::string_view host);

// The OpenSSL error queue (or the given fallback) as one text; the queue is emptied.
std::string take_openssl_error(std::string_view fallback);

}  // namespace wrenpost::net
