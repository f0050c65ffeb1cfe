/*
 * Plays scripted connections from a loopback listener on a background thread, one script after
 * another, while the test drives the client. The constructors store scripts and options before
 * start() launches the thread, so the thread reads both without locking. The mutex guards what
 * both threads touch: recorded lines, mismatches, the connection count, the descriptor and the
 * stopping flag. Destruction shuts the sockets down to wake the thread, then joins it.
 */
#include "support/fake_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <openssl/ssl.h>

namespace wrenpost::testing {

using asio::ip::tcp;

struct FakePeer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<tcp::socket> socket;
  std::unique_ptr<asio::ssl::context> ssl_context;
  // Refers to the socket above without owning it, and is declared after it so that it is destroyed
  // first. Null means a plain connection, which read_some and write_all test for.
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::vector<std::vector<Step>> scripts;
  Options options;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> received;
  std::vector<std::string> mismatches;
  std::string pending;  // read past the last line handed out
  // The open connection's descriptor for the destructor, or -1. It is cleared under the same lock
  // as the close, so the destructor cannot shut down a number the system has since reused.
  int accepted_fd = -1;
  int accepted = 0;  // connections taken so far
  bool stopping = false;

  void setup_tls() {
    ssl_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* raw = ssl_context->native_handle();
    if (options.max_tls_version) {
      // Old protocol versions need the lowest security level to be offered at all.
      SSL_CTX_set_security_level(raw, 0);
      SSL_CTX_set_min_proto_version(raw, 0);
      SSL_CTX_set_max_proto_version(raw, options.max_tls_version);
      SSL_CTX_set_cipher_list(raw, "DEFAULT:@SECLEVEL=0");
    }
    ssl_context->use_certificate_chain_file(options.cert_pem.string());
    ssl_context->use_private_key_file(options.key_pem.string(), asio::ssl::context::pem);
    tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(*socket, *ssl_context);
    tls->handshake(asio::ssl::stream_base::server);
  }

  std::size_t read_some(char* buf, std::size_t n) {
    return tls ? tls->read_some(asio::buffer(buf, n)) : socket->read_some(asio::buffer(buf, n));
  }
  void write_all(const std::string& bytes) {
    if (tls) asio::write(*tls, asio::buffer(bytes));
    else asio::write(*socket, asio::buffer(bytes));
  }
  // Returns the next line without its ending. One read may bring several lines, so the surplus
  // waits in pending: after "A\r\nB\r\n" arrives at once, the first call returns "A" and the
  // second returns "B" without touching the socket.
  std::string read_line() {
    for (;;) {
      auto lf = pending.find('\n');
      if (lf != std::string::npos) {
        std::string line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
      }
      char buf[4096];
      std::size_t n = read_some(buf, sizeof buf);  // throws at the end of the stream
      pending.append(buf, n);
    }
  }

  void run() {
    for (const auto& script : scripts) {
      if (!serve(script)) return;
    }
  }

  // One connection; false when the peer is being shut down.
  bool serve(const std::vector<Step>& script) {
    try {
      socket.emplace(acceptor.accept());
      {
        std::lock_guard lock(mutex);
        accepted_fd = socket->native_handle();
        ++accepted;
      }
      tls.reset();
      // Bytes left from the previous connection must not satisfy this script's expect steps.
      pending.clear();
      if (options.tls) setup_tls();
      for (const auto& step : script) {
        switch (step.kind) {
          case Step::Kind::send: write_all(step.text); break;
          case Step::Kind::send_apart: {
            // A corked socket holds the writes back until it is uncorked, then sends them together.
            int on = 1, off = 0;
            ::setsockopt(socket->native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
            for (const auto& part : step.parts) write_all(part);
            ::setsockopt(socket->native_handle(), IPPROTO_TCP, TCP_CORK, &off, sizeof off);
            break;
          }
          case Step::Kind::send_filled: {
            write_all(step.text);
            std::string chunk;
            while (chunk.size() < 64 * 1024) chunk += step.parts[0];
            // The chunk holds whole copies of the line, so only the last write can cut one. For
            // 100,000 bytes of a 10-byte line the chunk is 65,540 bytes, and the two passes write
            // 65,540 and 34,460.
            for (std::size_t left = step.bytes; left > 0;) {
              const std::size_t n = std::min(left, chunk.size());
              write_all(chunk.substr(0, n));
              left -= n;
            }
            write_all(step.parts[1]);
            break;
          }
          case Step::Kind::expect: {
            // Read before taking the lock: the read may block for long, and the destructor needs
            // the mutex to interrupt it.
            std::string line = read_line();
            std::lock_guard lock(mutex);
            received.push_back(line);
            // Searching backwards from position 0 can match only at the start of the line. A
            // mismatch is just noted, and the script goes on.
            if (line.rfind(step.text, 0) != 0) mismatches.push_back("expected '" + step.text + "', got '" + line + "'");
            break;
          }
          case Step::Kind::delay: std::this_thread::sleep_for(step.wait); break;
          case Step::Kind::silence:
            // Left only by the exception read_some throws when the stream ends, so steps after a
            // silence are not played.
            for (char buf[4096];;) read_some(buf, sizeof buf);
            break;
          case Step::Kind::close: close_connection(); return true;
          case Step::Kind::start_tls:
            // Bytes in pending have already left the socket, so the handshake would never see
            // them.
            if (!pending.empty()) throw std::runtime_error("client sent bytes before the handshake");
            setup_tls();
            break;
        }
      }
      // Keep the connection until the client closes it.
      for (char buf[4096];;) read_some(buf, sizeof buf);
    } catch (const std::exception&) {
      // the client went away, or the destructor shut the socket
    }
    // Reached only through the catch, as the loop before it has no normal exit. A client that
    // leaves early therefore still lets the next script run, unless the peer is stopping.
    std::lock_guard lock(mutex);
    close_locked();
    return !stopping;
  }

  void close_connection() {
    std::lock_guard lock(mutex);
    close_locked();
  }
  // The caller holds the mutex. The TLS stream goes first because it refers to the socket.
  void close_locked() {
    tls.reset();
    if (socket && socket->is_open()) {
      asio::error_code ignored;
      socket->close(ignored);
    }
    accepted_fd = -1;
  }
};

FakePeer::FakePeer(std::vector<Step> script, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->scripts.push_back(std::move(script));
  impl_->options = std::move(options);
  start();
}

FakePeer::FakePeer(std::vector<std::vector<Step>> connections, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->scripts = std::move(connections);
  impl_->options = std::move(options);
  start();
}

int FakePeer::connections() {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

void FakePeer::start() {
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose a free port, so the number is known only now.
  // Listening starts before the thread does, so a client may connect as soon as the constructor
  // returns.
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

FakePeer::~FakePeer() {
  {
    // Unblocks a pending accept or read on the peer's thread.
    std::lock_guard lock(impl_->mutex);
    // Set before the shutdowns, so that serve, once woken by them, returns false instead of
    // letting run accept again.
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    if (impl_->accepted_fd >= 0) ::shutdown(impl_->accepted_fd, SHUT_RDWR);
  }
  // The thread uses the Impl through a raw pointer, so it must end before impl_ is released.
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::vector<std::string> FakePeer::received() {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<std::string> FakePeer::mismatches() {
  std::lock_guard lock(impl_->mutex);
  return impl_->mismatches;
}

}  // namespace wrenpost::testing
