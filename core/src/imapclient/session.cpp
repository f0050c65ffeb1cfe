/*
 * Turns commands into tagged lines and server bytes into responses over one connection. command()
 * is the usual path: it fixes a deadline, sends through send_command() and write_line(), then
 * await_tagged() loops on read_response() until the matching tag arrives. Untagged responses met
 * on the way go to the caller's handler or into the unsolicited queue. Errors pass through fail(),
 * which closes the connection when the place in the conversation is lost, so later calls on the
 * session fail as well.
 */
#include "imapclient/session.h"

#include <algorithm>

#include <fmt/format.h>

namespace wrenpost::imapclient {

namespace {
// A hostile server could flood the queue during one long command.
constexpr std::size_t kMaxUnsolicited = 10'000;
}  // namespace

// A deadline already 50 ms in the past gives 0, not -50. The cast drops fractions, so 0.9 ms left
// also counts as 0.
Millis remaining(ImapSession::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - ImapSession::Clock::now());
  return std::max(left, Millis(0));
}

// With code name ALERT, no arguments and the text "Disk full" this gives "[ALERT] Disk full".
// Either half may be missing, and the space between them is added only when both are there.
std::string describe_status(const Response& response) {
  std::string out;
  if (response.code) {
    out = "[" + response.code->name;
    if (!response.code->args.empty()) out += " " + response.code->args;
    out += "]";
  }
  if (!response.text.empty()) {
    if (!out.empty()) out += " ";
    out += response.text;
  }
  return out;
}

ImapSession::ImapSession(std::unique_ptr<net::ServerStream> connection, Timeouts timeouts, ParserLimits limits)
    : connection_(std::move(connection)), timeouts_(timeouts), parser_(limits) {}

ImapSession::~ImapSession() { close(); }

void ImapSession::close() {
  if (connection_) connection_->close();
}

// Counts both layers, because bytes can wait in the transport before read_response() feeds them to
// the parser.
std::size_t ImapSession::pending_bytes() const {
  return parser_.buffered() + (connection_ ? connection_->buffered() : 0);
}

// The kinds refused, bad_command and invalid_input leave the connection open: there the server has
// answered in full, or nothing was sent.
Error ImapSession::fail(ErrorKind kind, Error error) {
  // After a time-out, a parse error or a broken stream, the position in the conversation is
  // unknown: nothing more may be sent on this connection.
  if (kind == ErrorKind::timeout || kind == ErrorKind::protocol || kind == ErrorKind::io || kind == ErrorKind::closed ||
      kind == ErrorKind::too_long) {
    close();
  }
  return std::move(error).with_kind(kind);
}

// Rewords a stream error into the session's own messages. Each kind returned here is one that
// fail() closes the connection for.
Error ImapSession::transport_error(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::timeout: return fail(ErrorKind::timeout, Error("таймаут"));
    case ErrorKind::closed: return fail(ErrorKind::closed, Error("connection lost"));
    // A too_long from the stream is reported as protocol; only the parser's own too_long keeps its
    // kind in read_response().
    case ErrorKind::too_long: return fail(ErrorKind::protocol, Error("parse: " + error.display()));
    // An error that already starts with "io: " is passed on as it is, so the prefix is not
    // doubled.
    default: return fail(ErrorKind::io, error.display().starts_with("io: ") ? error : Error("io: " + error.display()));
  }
}

// Any status other than BAD ends up as refused, so call this only once the status is known not to
// be OK.
Error ImapSession::tagged_error(const Response& tagged) {
  if (tagged.status == "BAD") return fail(ErrorKind::bad_command, Error("bad response: " + describe_status(tagged)));
  return fail(ErrorKind::refused, Error("no response: " + describe_status(tagged)));
}

asio::awaitable<Result<Response>> ImapSession::read_response(Clock::time_point deadline) {
  for (;;) {
    // The parser is asked before the stream: one read may bring several responses, and those
    // already buffered are returned without waiting, even if the connection has closed or the
    // deadline has passed since.
    auto next = parser_.next();
    if (!next.ok()) {
      co_return fail(next.error().is(ErrorKind::too_long) ? ErrorKind::too_long : ErrorKind::protocol, next.error());
    }
    if (*next) co_return std::move(**next);
    if (!is_open()) co_return fail(ErrorKind::closed, Error("connection lost"));
    // The time left is worked out again for each read, so a server that trickles bytes cannot
    // stretch the total beyond the deadline.
    auto bytes = co_await connection_->read_some(remaining(deadline));
    if (!bytes.ok()) co_return transport_error(bytes.error());
    parser_.feed(*bytes);
  }
}

asio::awaitable<Status> ImapSession::write_line(std::string line, Clock::time_point deadline) {
  if (!is_open()) co_return fail(ErrorKind::closed, Error("connection lost"));
  std::string bytes = std::move(line);
  bytes += "\r\n";
  auto sent = co_await connection_->write(bytes, remaining(deadline));
  if (!sent.ok()) co_return transport_error(sent.error());
  co_return ok_status();
}

asio::awaitable<Result<std::string>> ImapSession::send_command(std::string command, Clock::time_point deadline) {
  // A line break would end the command early and make the server read the rest as another command.
  // The check comes before a tag is taken and before any byte is sent, so the session stays
  // usable.
  if (command.find_first_of("\r\n") != std::string::npos) {
    co_return fail(ErrorKind::invalid_input, Error("validate: a line break inside a command"));
  }
  // Tags run a1, a2, a3 and are not reused within a session, which lets await_tagged() tell its
  // own reply from a stray one.
  std::string tag = fmt::format("a{}", next_tag_++);
  std::string line = fmt::format("{} {}", tag, command);
  auto sent = co_await write_line(std::move(line), deadline);
  if (!sent.ok()) co_return std::move(sent).error();
  co_return tag;
}

asio::awaitable<Result<Response>> ImapSession::await_tagged(std::string tag, Clock::time_point deadline,
                                                            UntaggedHandler on_untagged,
                                                            ContinuationHandler on_continuation) {
  for (;;) {
    auto got = co_await read_response(deadline);
    if (!got.ok()) co_return std::move(got).error();
    Response& r = *got;
    switch (r.kind) {
      case Response::Kind::tagged:
        if (r.tag == tag) co_return std::move(r);
        // A foreign tag means that replies and commands no longer line up, so the connection is
        // given up instead of reading on.
        co_return fail(ErrorKind::protocol, Error(fmt::format("parse: reply for an unknown tag {}", r.tag)));
      case Response::Kind::continuation: {
        if (!on_continuation) co_return fail(ErrorKind::protocol, Error("parse: unexpected continuation request"));
        auto answer = on_continuation(r);
        // The server is still waiting for the line it asked for, so a handler that cannot supply
        // one leaves the exchange stuck; the protocol kind makes fail() close it.
        if (!answer.ok()) co_return fail(ErrorKind::protocol, std::move(answer).error());
        auto sent = co_await write_line(std::move(answer).value(), deadline);
        if (!sent.ok()) co_return std::move(sent).error();
        break;
      }
      case Response::Kind::untagged:
        // The response is moved into the queue after the handler declines it, so a handler
        // returning false must not have taken anything out of it.
        if (on_untagged && on_untagged(r)) break;
        // At the limit the oldest entry makes room for the newest; the queue never grows past
        // 10,000.
        if (unsolicited_.size() >= kMaxUnsolicited) unsolicited_.pop_front();
        unsolicited_.push_back(std::move(r));
        break;
    }
  }
}

asio::awaitable<Result<Response>> ImapSession::command(std::string text, Millis limit, UntaggedHandler on_untagged,
                                                       ContinuationHandler on_continuation) {
  // One deadline covers both sending and reading: with a limit of 30 s and 10 s spent on writing,
  // 20 s are left for the reply.
  auto deadline = Clock::now() + limit;
  auto tag = co_await send_command(std::move(text), deadline);
  if (!tag.ok()) co_return std::move(tag).error();
  auto tagged = co_await await_tagged(std::move(tag).value(), deadline, std::move(on_untagged), std::move(on_continuation));
  if (!tagged.ok()) co_return std::move(tagged).error();
  if (tagged->status != "OK") co_return tagged_error(*tagged);
  co_return std::move(tagged).value();
}

asio::awaitable<Result<Capabilities>> ImapSession::capability(Millis limit) {
  Capabilities caps;
  // The handler writes into a local of this coroutine, which outlives it because the command is
  // awaited right here. Responses that read() turns down go to the unsolicited queue.
  UntaggedHandler collect = [&caps](const Response& r) { return caps.read(r); };
  auto done = co_await command("CAPABILITY", limit, std::move(collect));
  if (!done.ok()) co_return std::move(done).error();
  co_return caps;
}

asio::awaitable<Status> ImapSession::logout() {
  auto done = co_await command("LOGOUT", timeouts_.imap_command);
  // Closes before looking at the outcome, so the connection is gone even when the server refused
  // or did not answer in time.
  close();
  if (!done.ok()) co_return std::move(done).error();
  co_return ok_status();
}

}  // namespace wrenpost::imapclient
