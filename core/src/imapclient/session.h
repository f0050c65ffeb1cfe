#pragma once
// One IMAP connection: command tags, reading responses through the parser, and a general
// command/response loop on which every command (LOGIN, LIST, SELECT, and later UID SEARCH,
// UID FETCH, IDLE) is built. Used by one task at a time; dropping it closes the connection
// without LOGOUT.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/capabilities.h"
#include "imapclient/response.h"
#include "imapclient/response_parser.h"
#include "net/server_stream.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::imapclient {

// The session's errors by kind: "io: {}" (io), "connection lost" (closed), "таймаут" (timeout),
// "parse: {}" (protocol; too_long for a literal the gate refused), "no response: {}" (refused),
// "bad response: {}" (bad_command), "validate: {}" (invalid_input). After a time-out, a parse
// error, a refused literal or a broken stream the connection is closed.

// What SELECT reported about the folder.
struct SelectedFolder {
  std::string name;
  std::uint32_t uidvalidity = 0;  // 0 when the server sent none
  std::uint32_t uidnext = 0;
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::uint64_t highestmodseq = 0;
  std::vector<std::string> flags;
};

class ImapSession {
 public:
  using Clock = std::chrono::steady_clock;
  // Untagged responses of the running command: return true when consumed (the handler may then
  // have moved its contents out), false to queue it untouched.
  using UntaggedHandler = std::function<bool(Response&)>;
  // A continuation request ("+"): the line to send back (without CRLF), or an error that ends the
  // command (the connection is then unusable).
  using ContinuationHandler = std::function<Result<std::string>(const Response&)>;

  ImapSession(std::unique_ptr<net::ServerStream> connection, Timeouts timeouts, ParserLimits limits = {});
  ~ImapSession();
  ImapSession(const ImapSession&) = delete;
  ImapSession& operator=(const ImapSession&) = delete;

  // Sends "<tag> <command>" and returns the tag. `command` must not hold CR or LF.
  asio::awaitable<Result<std::string>> send_command(std::string command, Clock::time_point deadline);
  // Reads until the tagged reply for `tag`, which is returned whatever its status (OK, NO or
  // BAD); untagged responses go to `on_untagged`, then to the unsolicited queue.
  // (No default arguments on coroutines here: GCC 12 miscompiles them; the overloads stand in.)
  asio::awaitable<Result<Response>> await_tagged(std::string tag, Clock::time_point deadline,
                                                 UntaggedHandler on_untagged, ContinuationHandler on_continuation);
  asio::awaitable<Result<Response>> await_tagged(std::string tag, Clock::time_point deadline) {
    return await_tagged(std::move(tag), deadline, UntaggedHandler(), ContinuationHandler());
  }
  // send_command + await_tagged; a tagged NO or BAD becomes an error ("no response: {}" /
  // "bad response: {}").
  asio::awaitable<Result<Response>> command(std::string command, Millis limit, UntaggedHandler on_untagged,
                                            ContinuationHandler on_continuation);
  asio::awaitable<Result<Response>> command(std::string text, Millis limit, UntaggedHandler on_untagged = {}) {
    return command(std::move(text), limit, std::move(on_untagged), ContinuationHandler());
  }
  // Literals announced from now on pass `gate` before they are read (see ResponseParser); a
  // refused one ends the command and closes the connection. An empty gate admits all.
  void gate_literals(ResponseParser::LiteralGate gate) { parser_.gate_literals(std::move(gate)); }
  // The next response, whatever it is.
  asio::awaitable<Result<Response>> read_response(Clock::time_point deadline);
  // Writes a raw line (e.g. a continuation answer or DONE); CRLF is added.
  asio::awaitable<Status> write_line(std::string line, Clock::time_point deadline);

  // What the server answers to a CAPABILITY command within `limit`.
  asio::awaitable<Result<Capabilities>> capability(Millis limit);
  asio::awaitable<Result<Capabilities>> capability() { return capability(timeouts_.imap_command); }
  // LOGOUT; its outcome does not matter to anyone, so it only reports whether it went through.
  asio::awaitable<Status> logout();

  // A tagged NO or BAD as an error: "no response: [CODE args] text".
  Error tagged_error(const Response& tagged);

  std::deque<Response>& unsolicited() { return unsolicited_; }
  std::optional<SelectedFolder>& selected() { return selected_; }
  const Timeouts& timeouts() const { return timeouts_; }
  net::ServerStream& connection() { return *connection_; }
  // Bytes received and not yet parsed into responses (plus those the transport holds).
  std::size_t pending_bytes() const;
  bool is_open() const { return connection_ && connection_->is_open(); }
  void close();

 private:
  Error fail(ErrorKind kind, Error error);
  Error transport_error(const Error& error);

  std::unique_ptr<net::ServerStream> connection_;
  Timeouts timeouts_;
  ResponseParser parser_;
  std::deque<Response> unsolicited_;
  std::optional<SelectedFolder> selected_;
  std::uint64_t next_tag_ = 1;
};

// The response code and text of a status response, as used inside "no response: {}".
std::string describe_status(const Response& response);

// Milliseconds from now until `deadline` (never negative).
Millis remaining(ImapSession::Clock::time_point deadline);

}  // namespace wrenpost::imapclient
