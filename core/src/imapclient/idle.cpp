#include "imapclient/idle.h"

#include <algorithm>
#include <cctype>

#include "imapclient/folders.h"
#include "net/with_limit.h"
#include "util/log.h"

namespace wrenpost::imapclient {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::imapclient";

bool is_exists(const Response& r) { return r.kind == Response::Kind::untagged && r.data_name() == "EXISTS"; }

Millis at_least_one(Millis limit) { return std::max(limit, Millis(1)); }

}  // namespace

asio::awaitable<Status> watch_inbox(ImapSession& session, const std::atomic<bool>& stop,
                                    std::function<void()> on_mail, std::string host, IdleLimits limits) {
  using Clock = ImapSession::Clock;
  bool idle_offered = false;
  auto caps = co_await session.command("CAPABILITY", at_least_one(limits.command), [&idle_offered](const Response& r) {
    if (r.data_name() != "CAPABILITY") return false;
    for (std::size_t i = 1; i < r.data.size(); ++i) {
      std::string word = r.data[i].text;
      std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (word == "IDLE") idle_offered = true;
    }
    return true;
  });
  if (!caps.ok()) co_return std::move(caps).error();
  if (!idle_offered) co_return Error(ErrorKind::unsupported, std::string(kNoIdle));
  auto selected = co_await select_folder_with_timeout(session, "INBOX");
  if (!selected.ok()) co_return std::move(selected).error();
  // What SELECT reported is the folder as it is, not news.
  session.unsolicited().clear();
  log::info(kTarget, "IMAP IDLE: следим за INBOX", {{"host", host}});

  // EXISTS seen outside a wait (while entering or leaving IDLE): reported before the next IDLE.
  int pending = 0;
  auto count_exists = [&pending](const Response& r) {
    if (is_exists(r)) ++pending;
    return true;  // nothing else in IDLE matters to anyone
  };
  for (;;) {
    for (; pending > 0; --pending) on_mail();
    if (stop.load()) {
      (void)co_await net::with_limit(session.logout(), at_least_one(limits.logout), [&session] { session.close(); });
      co_return ok_status();
    }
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
      count_exists(*r);
    }
    // Wait for news, each wait at most limits.wait, the stop flag read before each.
    while (!idle_over && pending == 0 && !stop.load()) {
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
      } else if (is_exists(*r)) {
        ++pending;
      }
    }
    if (idle_over) continue;
    // Leave IDLE; EXISTS arriving meanwhile count as news too.
    auto done_deadline = Clock::now() + at_least_one(limits.command);
    auto done = co_await session.write_line("DONE", done_deadline);
    if (!done.ok()) co_return std::move(done).error().context("не удалось выйти из IMAP IDLE");
    auto tagged = co_await session.await_tagged(*tag, done_deadline, count_exists, ImapSession::ContinuationHandler());
    if (!tagged.ok()) co_return std::move(tagged).error().context("не удалось выйти из IMAP IDLE");
    if (tagged->status != "OK") co_return session.tagged_error(*tagged).context("не удалось выйти из IMAP IDLE");
  }
}

}  // namespace wrenpost::imapclient
