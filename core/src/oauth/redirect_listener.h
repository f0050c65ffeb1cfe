#pragma once
// The one-shot HTTP listener on 127.0.0.1 that receives the browser's redirect at the end of a
// sign-in and hands back the authorization code.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/timeouts.h"

namespace asio {
class io_context;
}

namespace wrenpost::oauth {

// A listening socket on 127.0.0.1. `stop()` may be called from any thread to end a running
// handle_redirect early.
class LoopbackListener {
 public:
  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  // A handle that outlives the listener: stopping it ends handle_redirect with "вход прерван".
  std::shared_ptr<asio::io_context> stop_handle() const { return io_; }

 private:
  friend Result<LoopbackListener> bind_loopback(std::uint16_t port);
  friend Result<std::string> handle_redirect(LoopbackListener listener, std::string_view expected_state,
                                             const struct RedirectOptions& options);
  struct Socket;
  LoopbackListener(std::shared_ptr<asio::io_context> io, std::unique_ptr<Socket> socket, std::uint16_t port);

  std::shared_ptr<asio::io_context> io_;
  std::unique_ptr<Socket> socket_;
  std::uint16_t port_ = 0;
};

// Port 0: the system picks a free port. The error's cause is the system's text.
Result<LoopbackListener> bind_loopback(std::uint16_t port = 0);

struct RedirectOptions {
  Millis wait = default_timeouts().oauth_sign_in;       // for the whole wait
  Millis read = default_timeouts().oauth_redirect_read;  // for a request head, and for the answer
  std::string redirect_path = "/";                       // other paths get 404 and are not the answer
  std::size_t max_connections = 8;                       // served at once; a new one closes the oldest
};

// Serves connections side by side until one brings a request for the redirect path (a connection
// whose request head is not complete within the read limit is dropped, and so is the oldest when
// a connection arrives with every place taken), answers it with the success or the cancel page, and
// decides: the provider's error, the code (when the state matches), or no code.
// Takes the listener and closes it before returning.
Result<std::string> handle_redirect(LoopbackListener listener, std::string_view expected_state,
                                    const RedirectOptions& options = {});

// Stops a running handle_redirect (any thread).
void stop_listener(const std::shared_ptr<asio::io_context>& handle);

// The two pages the browser shows.
std::string_view success_page();
std::string_view cancel_page();
// The whole HTTP answer for a page.
std::string page_response(std::string_view status_line, std::string_view page);

}  // namespace wrenpost::oauth
