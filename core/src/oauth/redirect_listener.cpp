#include "oauth/redirect_listener.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "oauth/form.h"
#include "oauth/request_head.h"

namespace wrenpost::oauth {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>WrenPost</title><body style=\"font-family:system-ui;"
    "text-align:center;padding:60px\"><h2>Готово</h2><p>Вход выполнен. Можно закрыть эту вкладку и "
    "вернуться в WrenPost.</p>";
constexpr std::string_view kCancelPage =
    "<!doctype html><meta charset=utf-8><title>WrenPost</title><body style=\"font-family:system-ui;"
    "text-align:center;padding:60px\"><h2>Вход отменён</h2><p>Вернитесь в WrenPost и попробуйте снова.</p>";
constexpr std::string_view kNotFoundPage = "Not Found";
constexpr std::string_view kBadRequestPage = "Bad Request";

Error system_error(std::string outer, const std::error_code& ec) {
  return Error(ec.message()).context(std::move(outer));
}

// What the connections and the timers share; owned jointly so a coroutine left behind by stop() never
// points at freed memory.
struct Session {
  Session(asio::io_context& io, tcp::acceptor acc) : acceptor(std::move(acc)), deadline(io) {}
  tcp::acceptor acceptor;
  asio::steady_timer deadline;
  std::optional<Result<std::string>> result;
  std::map<std::uint64_t, tcp::socket*> open;  // connections being served, by arrival
  std::uint64_t arrivals = 0;
  std::string expected_state;
  RedirectOptions options;

  // Records the outcome and closes everything, so the io_context runs out of work and returns.
  void finish(Result<std::string> r) {
    if (!result) result = std::move(r);
    std::error_code ignored;
    acceptor.close(ignored);
    deadline.cancel();
    for (auto& [arrival, socket] : open) socket->close(ignored);
  }

  // Makes room for one more connection by closing the one that has waited longest: the newest is
  // the likeliest to be the browser's redirect, and idle or dripping connections must never keep
  // it out. The closed connection's own coroutine then ends.
  void make_room() {
    if (open.size() < std::max<std::size_t>(options.max_connections, 1)) return;
    std::error_code ignored;
    open.begin()->second->close(ignored);
    open.erase(open.begin());
  }
};

Result<std::string> decide(const std::map<std::string, std::string>& query, std::string_view expected_state) {
  if (auto error = query.find("error"); error != query.end())
    return Error(fmt::format("провайдер отказал в доступе: {}", error->second));
  auto code = query.find("code");
  if (code == query.end()) return Error("в ответе нет кода авторизации");
  auto state = query.find("state");
  if (state == query.end() || state->second != expected_state) return Error("несовпадение state — ответ отклонён");
  return code->second;
}

// One read or write with the per-step limit; false on a failure or the limit.
template <typename Op>
asio::awaitable<std::optional<std::size_t>> limited(tcp::socket& socket, Millis limit, Op op) {
  asio::steady_timer timer(socket.get_executor(), limit);
  auto outcome = co_await (op() || timer.async_wait(kTuple));
  if (outcome.index() == 1) co_return std::nullopt;
  auto [ec, n] = std::get<0>(outcome);
  if (ec) co_return std::nullopt;
  co_return n;
}

asio::awaitable<void> answer(tcp::socket& socket, Millis limit, std::string response) {
  co_await limited(socket, limit, [&] { return asio::async_write(socket, asio::buffer(response), kTuple); });
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<Session> session) {
  struct Registration {
    Session& s;
    std::uint64_t arrival;
    Registration(Session& s, tcp::socket* socket) : s(s), arrival(++s.arrivals) {
      s.make_room();
      s.open.emplace(arrival, socket);
    }
    ~Registration() { s.open.erase(arrival); }
  } registration(*session, &socket);
  const Millis limit = session->options.read;

  // The whole head must come within the read limit: a byte now and then does not keep a
  // connection open.
  const auto head_deadline = std::chrono::steady_clock::now() + limit;
  std::string received;
  HeadParse parsed;
  std::array<char, 4096> chunk;
  while (true) {
    auto left = std::chrono::duration_cast<Millis>(head_deadline - std::chrono::steady_clock::now());
    if (left <= Millis(0)) co_return;
    auto n = co_await limited(socket, left, [&] { return socket.async_read_some(asio::buffer(chunk), kTuple); });
    // Browsers open spare connections and may never use them: such a connection is simply dropped.
    if (!n || *n == 0) co_return;
    received.append(chunk.data(), *n);
    parsed = parse_request_head(received);
    if (parsed.status != HeadStatus::incomplete) break;
  }
  if (session->result) co_return;
  if (parsed.status != HeadStatus::complete) {
    co_await answer(socket, limit, page_response("400 Bad Request", kBadRequestPage));
    session->finish(Error("некорректный HTTP-запрос"));
    co_return;
  }
  if (parsed.head.path() != session->options.redirect_path) {
    co_await answer(socket, limit, page_response("404 Not Found", kNotFoundPage));
    co_return;
  }
  auto query = parse_query(parsed.head.query());
  bool has_code = query.count("code") != 0;
  co_await answer(socket, limit, page_response("200 OK", has_code ? kSuccessPage : kCancelPage));
  session->finish(decide(query, session->expected_state));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Session> session) {
  while (!session->result) {
    auto [ec, socket] = co_await session->acceptor.async_accept(kTuple);
    if (session->result) co_return;
    if (ec) {
      session->finish(system_error("не удалось принять соединение", ec));
      co_return;
    }
    asio::co_spawn(session->acceptor.get_executor(), serve(std::move(socket), session), asio::detached);
  }
}

}  // namespace

struct LoopbackListener::Socket {
  tcp::acceptor acceptor;
};

LoopbackListener::LoopbackListener(std::shared_ptr<asio::io_context> io, std::unique_ptr<Socket> socket,
                                   std::uint16_t port)
    : io_(std::move(io)), socket_(std::move(socket)), port_(port) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

Result<LoopbackListener> bind_loopback(std::uint16_t port) {
  auto io = std::make_shared<asio::io_context>(1);
  tcp::acceptor acceptor(*io);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // The browser launcher is spawned while this socket is open; it must not inherit the port.
  if (!ec && ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC) != 0)
    ec = std::error_code(errno, std::system_category());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return system_error(fmt::format("не удалось открыть порт {} на 127.0.0.1", port), ec);
  std::uint16_t bound = acceptor.local_endpoint(ec).port();
  if (ec) return system_error("не удалось открыть порт на 127.0.0.1", ec);
  auto socket = std::make_unique<LoopbackListener::Socket>(LoopbackListener::Socket{std::move(acceptor)});
  return LoopbackListener(std::move(io), std::move(socket), bound);
}

void stop_listener(const std::shared_ptr<asio::io_context>& handle) {
  if (handle) handle->stop();
}

Result<std::string> handle_redirect(LoopbackListener listener, std::string_view expected_state,
                                    const RedirectOptions& options) {
  auto io = listener.io_;
  auto session = std::make_shared<Session>(*io, std::move(listener.socket_->acceptor));
  session->expected_state = std::string(expected_state);
  session->options = options;

  session->deadline.expires_after(options.wait);
  session->deadline.async_wait([session](std::error_code ec) {
    if (!ec) session->finish(Error("истекло время ожидания входа: закройте окно браузера и попробуйте снова"));
  });
  asio::co_spawn(*io, accept_loop(session), asio::detached);
  io->run();
  if (!session->result) {
    // stop() from outside: close everything and let the cancelled handlers run out.
    session->finish(Error("вход прерван"));
    io->restart();
    io->run();
  }
  return std::move(*session->result);
}

std::string_view success_page() { return kSuccessPage; }
std::string_view cancel_page() { return kCancelPage; }

std::string page_response(std::string_view status_line, std::string_view page) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     status_line, page.size(), page);
}

}  // namespace wrenpost::oauth
