#pragma once
// A byte stream to a mail server (TCP, TLS over TCP, or TCP upgraded by STARTTLS) in which every
// step has a time limit: resolution, each connection attempt, the handshake, every read and write.
//
// Use:
//   auto conn = co_await ServerStream::open({.host = h, .port = p, .security = Security::tls,
//                                            .timeouts = limits});
//   co_await conn.value()->write("a1 NOOP\r\n", limits.imap_command);
//   auto line = co_await conn.value()->read_line(64 * 1024, limits.imap_command);
//   // STARTTLS: after the server's go-ahead,  co_await conn->start_tls(limits.tls_handshake);
//
// A connection is driven by one coroutine at a time, on one strand (or a single-threaded
// io_context). After a time-out or an I/O failure it is closed and every later call fails.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include "net/server_config.h"
#include "net/tls.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::net {

struct ConnectOptions {
  std::string host;
  std::uint16_t port = 0;
  // starttls opens a plain connection; the caller upgrades it with start_tls().
  Security security = Security::tls;
  Timeouts timeouts = default_timeouts();
  TrustOptions trust;
};

class ServerStream {
 public:
  using Socket = asio::ip::tcp::socket;

  // Resolves, connects (IPv4 addresses first, one at a time) and, for Security::tls, completes the
  // TLS handshake. Error texts:
  //   "таймаут DNS-резолва" / "не удалось разрешить {host}" / "для {host} не найдено адресов"
  //   "{address}: {reason}" or "{address}: таймаут" (the last address tried)
  //   "некорректное имя сервера: {host}" / "таймаут TLS-рукопожатия" /
  //   "TLS-рукопожатие не удалось (возможно, неверный сертификат сервера)" with the TLS error as cause
  static asio::awaitable<Result<std::unique_ptr<ServerStream>>> open(ConnectOptions options);

  // Only the TCP part of open(), with its error texts: a connected socket with TCP no-delay.
  static asio::awaitable<Result<Socket>> tcp_connect(std::string host, std::uint16_t port, Timeouts timeouts);

  ~ServerStream();
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;

  // Read failures, by their kind: "таймаут" (timeout), "connection lost" (closed by the peer),
  // "io: {reason}" (io), a line longer than max_bytes (too_long); TLS set-up failures are tls.

  // One line without its CR LF (a bare LF also ends it). max_bytes bounds the line.
  asio::awaitable<Result<std::string>> read_line(std::size_t max_bytes, Millis limit);
  // Exactly n bytes.
  asio::awaitable<Result<std::string>> read_exact(std::size_t n, Millis limit);
  // Whatever is buffered, or else whatever the next read brings (at least one byte).
  asio::awaitable<Result<std::string>> read_some(Millis limit);
  asio::awaitable<Status> write(std::string_view bytes, Millis limit);
  // Waits until bytes are buffered (here or in the TLS layer) or the socket turns readable: true
  // then, false when `limit` ran out. Unlike a read, running out leaves the connection open (IMAP
  // IDLE waits this way).
  asio::awaitable<Result<bool>> wait_readable(Millis limit);

  // Upgrades a plain connection after the protocol's STARTTLS go-ahead. Refuses when the server
  // already sent bytes past the go-ahead (they would be taken as if they came over TLS).
  // Errors: "некорректное имя сервера", "таймаут TLS-рукопожатия", "TLS поверх STARTTLS не удался"
  // with the TLS error (or "сервер прислал данные до начала TLS") as cause.
  asio::awaitable<Status> start_tls(Millis limit);

  // Bytes received but not yet handed out.
  std::size_t buffered() const { return buffer_.size() - consumed_; }
  bool is_tls() const { return tls_ != nullptr; }
  bool is_open() const { return socket_.is_open(); }
  const std::string& host() const { return host_; }
  void close();

 private:
  ServerStream(Socket socket, std::string host, TrustOptions trust);

  asio::awaitable<Status> handshake(Millis limit);
  asio::awaitable<Result<std::size_t>> fill(Millis limit);
  bool tls_holds_input() const;
  Error fail(ErrorKind kind, std::string text);
  std::string take(std::size_t n);

  Socket socket_;
  std::unique_ptr<asio::ssl::stream<Socket&>> tls_;
  std::shared_ptr<asio::ssl::context> tls_context_;
  std::string host_;
  TrustOptions trust_;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

}  // namespace wrenpost::net
