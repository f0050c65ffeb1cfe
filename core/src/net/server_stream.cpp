/*
 * Carries bytes to and from one server over a TCP socket, with TLS laid over it at once or later.
 * open() resolves the host, tries the addresses in turn and, for Security::tls, runs the
 * handshake; start_tls() runs the same handshake on a connection that began plain. The reads draw
 * on one buffer: fill() appends what a single read brings and take() hands out the front, while
 * consumed_ marks how far it has been handed out. Network operations other than the name lookup
 * run through with_limit, and once connected their failures go through fail().
 */
#include "net/server_stream.h"

#include <algorithm>
#include <array>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/with_limit.h"

namespace wrenpost::net {

namespace {

using asio::ip::tcp;
// Errors arrive as values in a tuple, not as exceptions. with_limit relies on this: asio's `||`
// goes on waiting for the other branch when one throws, so a refused connection would look like a
// time-out after the full limit.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string address_text(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

// Shared by resolve() and its completion handler, since either may be the last to need it: after a
// time-out the handler still runs when resolve() has already returned.
struct ResolveState {
  explicit ResolveState(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  bool done = false;
  asio::error_code ec;
  tcp::resolver::results_type results;
};

// The system resolver cannot be interrupted, so the wait for it is what gets the limit: on
// time-out the lookup is abandoned and its late answer dropped.
asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve(const std::string& host, std::uint16_t port,
                                                            Millis limit) {
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<ResolveState>(ex);
  auto resolver = std::make_shared<tcp::resolver>(ex);
  resolver->async_resolve(host, std::to_string(port),
                          [state, resolver](asio::error_code ec, tcp::resolver::results_type results) {
                            state->done = true;
                            state->ec = ec;
                            state->results = std::move(results);
                            state->wake.cancel();
                          });
  state->wake.expires_after(limit);
  // The handler's cancel() or the limit ends this wait; the wait's own result is ignored and
  // `done` tells the two apart, so an answer that lands just as the timer fires still counts.
  co_await state->wake.async_wait(kTuple);
  if (!state->done) {
    resolver->cancel();
    co_return Error(ErrorKind::timeout, "таймаут DNS-резолва");
  }
  if (state->ec) co_return Error(ErrorKind::not_found, state->ec.message()).context(fmt::format("не удалось разрешить {}", host));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : state->results) endpoints.push_back(entry.endpoint());
  // IPv4 first: a broken IPv6 route is far more common than a broken IPv4 one.
  std::stable_partition(endpoints.begin(), endpoints.end(),
                        [](const tcp::endpoint& ep) { return ep.address().is_v4(); });
  co_return endpoints;
}

std::string tls_failure_text(asio::error_code ec, SSL* ssl) {
  std::string text = ec.message();
  if (ssl) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) text += fmt::format(": {}", X509_verify_cert_error_string(verify));
  }
  return text;
}

bool is_closed(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

asio::awaitable<Result<ServerStream::Socket>> ServerStream::tcp_connect(std::string host, std::uint16_t port,
                                                                    Timeouts timeouts) {
  auto ex = co_await asio::this_coro::executor;
  auto resolved = co_await resolve(host, port, timeouts.dns_resolve);
  if (!resolved.ok()) co_return std::move(resolved).error();
  if (resolved->empty()) co_return Error(ErrorKind::not_found, fmt::format("для {} не найдено адресов", host));

  std::optional<Error> last;
  for (const auto& endpoint : *resolved) {
    Socket socket(ex);
    auto attempt = co_await with_limit(socket.async_connect(endpoint, kTuple), timeouts.tcp_connect_attempt,
                                       [&socket] {
                                         asio::error_code ignored;
                                         socket.cancel(ignored);
                                       });
    if (!attempt) {
      last = Error(ErrorKind::timeout, fmt::format("{}: таймаут", address_text(endpoint)));
    } else if (auto [ec] = *attempt; ec) {
      last = Error(ErrorKind::io, fmt::format("{}: {}", address_text(endpoint), ec.message()));
    } else {
      asio::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      co_return std::move(socket);
    }
    asio::error_code ignored;
    socket.close(ignored);
  }
  // Set by now: the address list was not empty, and every pass that did not return stored its
  // error.
  co_return *last;
}

asio::awaitable<Result<std::unique_ptr<ServerStream>>> ServerStream::open(ConnectOptions options) {
  auto socket = co_await tcp_connect(options.host, options.port, options.timeouts);
  if (!socket.ok()) co_return std::move(socket).error();
  std::unique_ptr<ServerStream> conn(new ServerStream(std::move(socket).value(), options.host, options.trust));
  if (options.security == Security::tls) {
    if (!is_valid_server_name(options.host)) {
      co_return Error(ErrorKind::invalid_input, fmt::format("некорректное имя сервера: {}", options.host));
    }
    auto shaken = co_await conn->handshake(options.timeouts.tls_handshake);
    if (!shaken.ok()) {
      if (shaken.error().is(ErrorKind::timeout)) co_return Error(ErrorKind::timeout, "таймаут TLS-рукопожатия");
      co_return std::move(shaken).error().context("TLS-рукопожатие не удалось (возможно, неверный сертификат сервера)");
    }
  }
  co_return conn;
}

ServerStream::ServerStream(Socket socket, std::string host, TrustOptions trust)
    : socket_(std::move(socket)), host_(std::move(host)), trust_(std::move(trust)) {}

ServerStream::~ServerStream() { close(); }

void ServerStream::close() {
  asio::error_code ignored;
  socket_.close(ignored);
}

// Makes the error and, unless the kind is too_long, closes the socket. An overlong line is found
// between reads, with no operation cut short.
Error ServerStream::fail(ErrorKind kind, std::string text) {
  // A half-done read or write leaves the stream (and any TLS record) in an unknown state.
  if (kind != ErrorKind::too_long) close();
  return Error(kind, std::move(text));
}

// The order matters: the context must exist before the stream is made from it, and the expected
// host must be set before the handshake, which checks the certificate against it. tls_ refers to
// socket_ without owning it, so the object must not move in memory. Once tls_ is set, fill() and
// write() go through it.
asio::awaitable<Status> ServerStream::handshake(Millis limit) {
  auto context = tls_client_context(trust_);
  if (!context.ok()) co_return fail(ErrorKind::tls, context.error().full_text());
  tls_context_ = std::move(context).value();
  tls_ = std::make_unique<asio::ssl::stream<Socket&>>(socket_, *tls_context_);
  SSL* ssl = tls_->native_handle();
  if (is_ip_literal(host_)) {
    // Literals are matched against the certificate's IP entries and are not sent as SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str()) != 1) {
      co_return fail(ErrorKind::tls, "некорректное имя сервера");
    }
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // SSL_set1_host makes the name part of verification; without it any certificate with a trusted
    // chain would pass, whatever host it was issued for. The second call sends the name as SNI, by
    // which a server with several certificates picks one.
    if (SSL_set1_host(ssl, host_.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host_.c_str()) != 1) {
      co_return fail(ErrorKind::tls, "некорректное имя сервера");
    }
  }
  auto done = co_await with_limit(tls_->async_handshake(asio::ssl::stream_base::client, kTuple), limit, [this] {
    asio::error_code ignored;
    socket_.cancel(ignored);
  });
  if (!done) co_return fail(ErrorKind::timeout, "таймаут");
  if (auto [ec] = *done; ec) co_return fail(ErrorKind::tls, tls_failure_text(ec, ssl));
  co_return ok_status();
}

asio::awaitable<Status> ServerStream::start_tls(Millis limit) {
  if (tls_) co_return fail(ErrorKind::tls, "соединение уже защищено TLS");
  if (!socket_.is_open()) co_return fail(ErrorKind::closed, "connection lost");
  if (buffered() > 0) {
    co_return fail(ErrorKind::tls, "сервер прислал данные до начала TLS").context("TLS поверх STARTTLS не удался");
  }
  if (!is_valid_server_name(host_)) co_return fail(ErrorKind::tls, "некорректное имя сервера");
  auto shaken = co_await handshake(limit);
  if (!shaken.ok()) {
    if (shaken.error().is(ErrorKind::timeout)) co_return Error(ErrorKind::timeout, "таймаут TLS-рукопожатия");
    co_return std::move(shaken).error().context("TLS поверх STARTTLS не удался");
  }
  co_return ok_status();
}

asio::awaitable<Result<std::size_t>> ServerStream::fill(Millis limit) {
  if (!socket_.is_open()) co_return fail(ErrorKind::closed, "connection lost");
  // Moves the unread rest to the front only when at least half is used up, so the copying stays in
  // proportion to the bytes read. With 30000 bytes held, consumed_ = 10000 leaves the buffer
  // alone, while 16000 moves the remaining 14000.
  if (consumed_ > 0 && consumed_ * 2 >= buffer_.size()) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  std::array<char, 16 * 1024> chunk;
  auto cancel = [this] {
    asio::error_code ignored;
    socket_.cancel(ignored);
  };
  std::optional<std::tuple<asio::error_code, std::size_t>> got;
  if (tls_) {
    got = co_await with_limit(tls_->async_read_some(asio::buffer(chunk), kTuple), limit, cancel);
  } else {
    got = co_await with_limit(socket_.async_read_some(asio::buffer(chunk), kTuple), limit, cancel);
  }
  if (!got) co_return fail(ErrorKind::timeout, "таймаут");
  auto [ec, n] = *got;
  if (ec) {
    if (is_closed(ec)) co_return fail(ErrorKind::closed, "connection lost");
    co_return fail(ErrorKind::io, "io: " + ec.message());
  }
  buffer_.append(chunk.data(), n);
  co_return n;
}

// n must not exceed buffered(): substr would shorten the copy, but consumed_ would still advance
// by n and pass the end.
std::string ServerStream::take(std::size_t n) {
  std::string out = buffer_.substr(consumed_, n);
  consumed_ += n;
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  }
  return out;
}

// The deadline covers the whole line, not each read, so a server sending one byte at a time cannot
// stretch it.
asio::awaitable<Result<std::string>> ServerStream::read_line(std::size_t max_bytes, Millis limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t scanned = 0;  // bytes past consumed_ already known to hold no LF (fill may compact)
  for (;;) {
    auto lf = buffer_.find('\n', consumed_ + scanned);
    if (lf != std::string::npos) {
      std::string line = take(lf + 1 - consumed_);
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > max_bytes) co_return fail(ErrorKind::too_long, fmt::format("строка длиннее {} байт", max_bytes));
      co_return line;
    }
    scanned = buffered();
    // The spare byte allows for a CR whose LF has not come yet: with max_bytes = 10, 11 buffered
    // bytes may still be a line of 10, while 12 cannot. The bytes stay in buffer_.
    if (scanned > max_bytes + 1) co_return fail(ErrorKind::too_long, fmt::format("строка длиннее {} байт", max_bytes));
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    auto filled = co_await fill(std::max(left, Millis(0)));
    if (!filled.ok()) co_return std::move(filled).error();
  }
}

// One deadline again serves all n bytes, and n = 0 returns an empty text without a read. fill()
// may bring more than asked: with 5000 buffered, n = 20000 and a full chunk of 16384, 1384 bytes
// stay for the next call.
asio::awaitable<Result<std::string>> ServerStream::read_exact(std::size_t n, Millis limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (buffered() < n) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    auto filled = co_await fill(std::max(left, Millis(0)));
    if (!filled.ok()) co_return std::move(filled).error();
  }
  co_return take(n);
}

// Tells whether a wait on the bare socket could miss input that the TLS layer took from it
// earlier. True may also mean just part of a record, so the next read can still have to wait.
bool ServerStream::tls_holds_input() const {
  if (!tls_) return false;
  SSL* ssl = tls_->native_handle();
  // Decrypted bytes not yet read, or whole records read off the socket but not yet decrypted (a
  // segment may carry several records; the socket then no longer turns readable for them).
  if (SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1) return true;
  BIO* in = SSL_get_rbio(ssl);
  return in != nullptr && BIO_ctrl_pending(in) > 0;
}

asio::awaitable<Result<bool>> ServerStream::wait_readable(Millis limit) {
  if (buffered() > 0 || tls_holds_input()) co_return true;
  if (!socket_.is_open()) co_return fail(ErrorKind::closed, "connection lost");
  auto got = co_await with_limit(socket_.async_wait(asio::socket_base::wait_read, kTuple), limit, [this] {
    asio::error_code ignored;
    socket_.cancel(ignored);
  });
  // The wait took no bytes, so the stream is intact and fail() is not called.
  if (!got) co_return false;
  if (auto [ec] = *got; ec) {
    if (is_closed(ec)) co_return fail(ErrorKind::closed, "connection lost");
    co_return fail(ErrorKind::io, "io: " + ec.message());
  }
  // A peer's close also makes the socket readable, so true may be followed by a read that fails
  // with closed.
  co_return true;
}

asio::awaitable<Result<std::string>> ServerStream::read_some(Millis limit) {
  if (buffered() == 0) {
    auto filled = co_await fill(limit);
    if (!filled.ok()) co_return std::move(filled).error();
  }
  co_return take(buffered());
}

// `bytes` is a view, so its owner must keep the text alive until the await ends. async_write
// repeats partial writes until all is sent, and the limit covers the whole; after a time-out it is
// unknown how much went out, hence the close.
asio::awaitable<Status> ServerStream::write(std::string_view bytes, Millis limit) {
  if (!socket_.is_open()) co_return fail(ErrorKind::closed, "connection lost");
  auto cancel = [this] {
    asio::error_code ignored;
    socket_.cancel(ignored);
  };
  std::optional<std::tuple<asio::error_code, std::size_t>> sent;
  if (tls_) {
    sent = co_await with_limit(asio::async_write(*tls_, asio::buffer(bytes), kTuple), limit, cancel);
  } else {
    sent = co_await with_limit(asio::async_write(socket_, asio::buffer(bytes), kTuple), limit, cancel);
  }
  if (!sent) co_return fail(ErrorKind::timeout, "таймаут");
  if (auto [ec, n] = *sent; ec) {
    if (is_closed(ec)) co_return fail(ErrorKind::closed, "connection lost");
    co_return fail(ErrorKind::io, "io: " + ec.message());
  }
  co_return ok_status();
}

}  // namespace wrenpost::net
