#include "imapclient/idle.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "imapclient/folders.h"
#include "net/with_limit.h"
#include "util/log.h"

namespace wrenpost::imapclient {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::imapclient";

Millis at_least_one(Millis limit) { return std::max(limit, Millis(1)); }

asio::awaitable<void> sleep_for(Millis pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// The inbox's message count as the untagged responses move it. Only a count above the one known
// is news: some servers repeat an unchanged EXISTS at every IDLE start, or send bursts of them.
class MailCount {
 public:
  explicit MailCount(const std::optional<SelectedFolder>& selected)
      : exists_(selected ? selected->exists : 0), recent_(selected ? selected->recent : 0) {}

  // Takes one response, noting news when it announces new mail.
  void take(const Response& r) {
    if (r.kind != Response::Kind::untagged) return;
    auto what = r.data_name();
    auto n = r.data_number();
    if (what == "EXPUNGE") {
      if (exists_ > 0) --exists_;
      return;
    }
    if (!n) return;
    bool grew = false;
    if (what == "EXISTS") {
      grew = *n > exists_;
      exists_ = *n;
    } else if (what == "RECENT") {
      grew = *n > recent_;
      recent_ = *n;
    }
    news_ = news_ || grew;
  }
  // Whether news came since the last call.
  bool take_news() { return std::exchange(news_, false); }
  bool has_news() const { return news_; }

 private:
  std::uint32_t exists_;
  std::uint32_t recent_;
  bool news_ = false;
};

}  // namespace

asio::awaitable<Status> watch_inbox(ImapSession& session, const std::atomic<bool>& stop,
                                    std::function<void()> on_mail, std::string host, IdleLimits limits) {
  using Clock = ImapSession::Clock;
  auto caps = co_await session.capability(at_least_one(limits.command));
  if (!caps.ok()) co_return std::move(caps).error();
  if (!caps->has("IDLE")) co_return Error(ErrorKind::unsupported, std::string(kNoIdle));
  auto selected = co_await select_folder_with_timeout(session, "INBOX");
  if (!selected.ok()) co_return std::move(selected).error();
  // What SELECT reported is the folder as it is, not news.
  session.unsolicited().clear();
  MailCount count(session.selected());
  log::info(kTarget, "IMAP IDLE: следим за INBOX", {{"host", host}});

  auto take = [&count](const Response& r) {
    count.take(r);
    return true;  // nothing else in IDLE matters to anyone
  };
  std::optional<Clock::time_point> last_idle;
  for (;;) {
    if (count.take_news()) on_mail();
    if (stop.load()) {
      (void)co_await net::with_limit(session.logout(), at_least_one(limits.logout), [&session] { session.close(); });
      co_return ok_status();
    }
    // A server that ends every IDLE at once must not make this a busy loop.
    if (last_idle) {
      auto since = std::chrono::duration_cast<Millis>(Clock::now() - *last_idle);
      if (since < limits.pace) co_await sleep_for(limits.pace - since);
    }
    last_idle = Clock::now();
    // Enter IDLE: the tag, then the server's go-ahead.
    auto deadline = Clock::now() + at_least_one(limits.command);
    auto tag = co_await session.send_command("IDLE", deadline);
    if (!tag.ok()) co_return std::move(tag).error().context("не удалось включить IMAP IDLE");
    bool idle_over = false;  // the server answered the IDLE command itself (refused or ended it)
    for (;;) {
      auto r = co_await session.read_response(deadline);
      if (!r.ok()) co_return std::move(r).error().context("не удалось включить IMAP IDLE");
      if (r->kind == Response::Kind::continuation) break;
      if (r->kind == Response::Kind::tagged) {
        if (r->tag != *tag || r->status != "OK") {
          co_return session.tagged_error(*r).context("не удалось включить IMAP IDLE");
        }
        idle_over = true;
        break;
      }
      take(*r);
    }
    // Wait for news, each wait at most limits.wait, the stop flag read before each.
    while (!idle_over && !count.has_news() && !stop.load()) {
      // Bytes the connection (or its TLS layer) already holds never wake a wait on the socket.
      bool readable = session.pending_bytes() > 0;
      if (!readable) {
        auto waited = co_await session.connection().wait_readable(at_least_one(limits.wait));
        if (!waited.ok()) {
          if (!session.is_open()) co_return Error("сервер закрыл IDLE-соединение");
          co_return std::move(waited).error().context("IMAP IDLE завершился ошибкой");
        }
        if (!*waited) break;  // quiet for the whole wait: renew IDLE
      }
      auto r = co_await session.read_response(Clock::now() + at_least_one(limits.command));
      if (!r.ok()) {
        if (r.error().is(ErrorKind::closed)) co_return Error(ErrorKind::closed, "сервер закрыл IDLE-соединение");
        co_return std::move(r).error().context("IMAP IDLE завершился ошибкой");
      }
      if (r->kind == Response::Kind::tagged && r->tag == *tag) {
        idle_over = true;
      } else {
        take(*r);
      }
    }
    if (idle_over) continue;
    // Leave IDLE; news arriving meanwhile belongs to this round.
    auto done_deadline = Clock::now() + at_least_one(limits.command);
    auto done = co_await session.write_line("DONE", done_deadline);
    if (!done.ok()) co_return std::move(done).error().context("не удалось выйти из IMAP IDLE");
    auto tagged = co_await session.await_tagged(*tag, done_deadline, take, ImapSession::ContinuationHandler());
    if (!tagged.ok()) co_return std::move(tagged).error().context("не удалось выйти из IMAP IDLE");
    if (tagged->status != "OK") co_return session.tagged_error(*tagged).context("не удалось выйти из IMAP IDLE");
  }
}

}  // namespace wrenpost::imapclient
