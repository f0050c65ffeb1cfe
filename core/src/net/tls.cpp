/*
 * Builds the OpenSSL client configuration for the handshake and checks whether a host can name a
 * TLS server. tls_client_context() hands out one shared context or, when an extra root is given, a
 * new one; both come from build_context(), which fills an empty certificate store through
 * add_pem_roots(). Where OpenSSL has queued a cause, take_openssl_error() turns it into text.
 */
#include "net/tls.h"

#include <mutex>
#include <optional>

#include <asio/ip/address.hpp>
#include <asio/ssl/context.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/trust_anchors.h"

namespace wrenpost::net {

namespace {

// Adds every certificate of a PEM text to the store; returns how many were added.
Result<int> add_pem_roots(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 &BIO_free);
  if (!bio) return Error("не удалось прочитать корневые сертификаты");
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // A duplicate root is harmless; any other failure is not.
    if (X509_STORE_add_cert(store, cert) != 1) {
      unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        X509_free(cert);
        return Error(take_openssl_error("X509_STORE_add_cert")).context("не удалось добавить корневой сертификат");
      }
    }
    // The store holds its own reference, so the one from PEM_read_bio_X509 is released here.
    X509_free(cert);
    // A duplicate is counted too, so an extra root that is already embedded does not look like a
    // text without certificates.
    ++added;
  }
  ERR_clear_error();  // the end of the text leaves a "no start line" entry behind
  return added;
}

Result<std::shared_ptr<asio::ssl::context>> build_context(const TrustOptions& trust) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* raw = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1) {
    return Error(take_openssl_error("protocol versions")).context("не удалось настроить TLS");
  }
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // A fresh, empty store: the default paths of the system are never consulted.
  X509_STORE* store = X509_STORE_new();
  if (!store) return Error("не удалось настроить TLS");
  // The context owns the store from here on; the error returns below free both by dropping ctx.
  SSL_CTX_set_cert_store(raw, store);
  int roots = WP_TRY(add_pem_roots(store, embedded_trust_anchors_pem()));
  if (roots == 0) return Error("нет встроенных корневых сертификатов");
  if (!trust.extra_ca_pem.empty()) {
    int extra = WP_TRY(add_pem_roots(store, trust.extra_ca_pem));
    if (extra == 0) return Error("в дополнительном корневом сертификате нет сертификатов");
  }
  return ctx;
}

}  // namespace

std::string take_openssl_error(std::string_view fallback) {
  std::string text;
  // The queue belongs to the thread and outlives a call, so an entry left in it could be blamed on
  // a later failure.
  while (unsigned long err = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(err, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string(fallback) : text;
}

// Extra roots never enter the shared context. The first build's outcome is kept either way: if it
// fails, every later call without an extra root returns that same error.
Result<std::shared_ptr<asio::ssl::context>> tls_client_context(const TrustOptions& trust) {
  if (!trust.extra_ca_pem.empty()) return build_context(trust);
  static std::once_flag once;
  static std::shared_ptr<asio::ssl::context> shared;
  static std::optional<Error> failure;
  std::call_once(once, [] {
    auto built = build_context({});
    if (built.ok()) shared = std::move(built).value();
    else failure = std::move(built).error();
  });
  if (failure) return *failure;
  return shared;
}

bool is_ip_literal(std::string_view host) {
  asio::error_code ec;
  (void)asio::ip::make_address(std::string(host), ec);
  return !ec;
}

bool is_valid_server_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Tested first because the colons of an IPv6 literal would fail the label check.
  if (is_ip_literal(host)) return true;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      // An empty label is refused: in "a..b" the second dot finds label at 0. The last label is
      // not checked for this, so "mail." passes.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;  // a trailing dot (absolute name) is allowed
}

}  // namespace wrenpost::net
