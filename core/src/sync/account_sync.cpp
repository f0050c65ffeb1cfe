#include "sync/account_sync.h"

#include <algorithm>
#include <functional>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fmt/format.h>

#include "sync/blocking_call.h"

#include "imapclient/connect.h"
#include "imapclient/folders.h"
#include "imapclient/uid_commands.h"
#include "net/with_limit.h"
#include "store/accounts.h"
#include "store/mailboxes.h"
#include "sync/fetch_and_store.h"
#include "sync/folder_roles.h"
#include "util/log.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::sync";
constexpr std::uint32_t kFirstVisitCapOutsideInbox = 30;
constexpr std::size_t kMaxNewUidsPerRun = 100'000;

std::size_t first_visit_cap(std::uint32_t limit, const std::string& role) {
  return role == "inbox" ? limit : std::min(limit, kFirstVisitCapOutsideInbox);
}

asio::awaitable<void> sleep_for(Millis pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// The run after its login: everything that may fail the run once the state is "syncing".
struct Run {
  const SyncOptions& options;
  const SyncContext& context;
  const store::AccountServers& account;
  const ProgressSender* progress;
  SyncStats stats;

  void send(SyncProgress item) const {
    if (progress && *progress) (*progress)(std::move(item));
  }

  asio::awaitable<Status> new_mail(imapclient::ImapSession& session, const FolderTarget& folder) {
    const store::Store& db = *context.store;
    auto resume = store::mailbox_resume_uid(db, folder.mailbox_id, folder.uidvalidity);
    if (!resume.ok()) co_return std::move(resume).error();
    if (!resume.value()) {
      // No last seen UID, yet messages of this UIDVALIDITY are stored: a first visit ended before it
      // finished (the program was killed, the connection dropped). It stored the lower part of its
      // selection, so the next run goes on above the highest stored UID with nothing skipped;
      // starting over with a small cap would move the cursor past the rest for good, and history
      // only ever loads what lies below the oldest stored UID.
      auto stored = store::newest_uid(db, folder.mailbox_id, folder.uidvalidity);
      if (!stored.ok()) co_return std::move(stored).error();
      if (*stored > 0) resume = std::optional<std::uint32_t>(*stored);
    }
    std::string criterion = resume.value() ? fmt::format("UID {}:*", *resume.value() + 1) : "ALL";
    // A first visit takes the newest the limit allows (older mail comes with the history); a later
    // one every new UID, but never more at once than kMaxNewUidsPerRun, the lowest first, so the
    // cursor stops below the rest and the next run goes on from there.
    const imapclient::UidCap cap = resume.value()
                                       ? imapclient::UidCap{kMaxNewUidsPerRun, false, *resume.value()}
                                       : imapclient::UidCap{first_visit_cap(options.limit, folder.role), true};
    auto found = co_await imapclient::uid_search(session, criterion, context.timeouts.uid_search, cap);
    if (!found.ok()) {
      Error error = found.error().is(ErrorKind::timeout)
                        ? Error(ErrorKind::timeout, fmt::format("таймаут UID SEARCH {}", criterion))
                        : std::move(found).error().context(fmt::format("UID SEARCH {} не удался", criterion));
      log::warn(kTarget, "не удалось получить список UID", {{"folder", folder.name}, {"error", error.display()}});
      co_return ok_status();
    }
    auto groups = select_new_uids(std::move(found).value(), resume.value(), options.limit, folder.role);
    if (groups.empty()) co_return ok_status();
    std::vector<std::uint32_t> selected;
    for (const auto& g : groups) selected.insert(selected.end(), g.begin(), g.end());
    std::sort(selected.begin(), selected.end());
    log::info(kTarget, "папка: свежие письма",
              {{"folder", folder.name}, {"count", selected.size()}, {"first", selected.front()}, {"last", selected.back()}});
    stats.selected += selected.size();
    std::vector<std::uint32_t> not_fetched;
    for (const auto& group : groups) {
      auto pass = co_await fetch_and_store(context, session, account, folder, group, options, stats, progress);
      if (!pass.ok()) {
        log::warn(kTarget, "папка пропущена", {{"folder", folder.name}, {"error", pass.error().display()}});
        // The groups already stored stay stored; the cursor stays, so the next run sees them all again.
        co_return ok_status();
      }
      not_fetched.insert(not_fetched.end(), pass->not_fetched.begin(), pass->not_fetched.end());
    }
    if (auto cursor = cursor_after(selected, not_fetched)) {
      Status advanced = store::advance_last_seen_uid(db, folder.mailbox_id, *cursor);
      if (!advanced.ok()) co_return advanced;
    }
    co_return ok_status();
  }

  asio::awaitable<Status> history(imapclient::ImapSession& session, const FolderTarget& folder) {
    auto oldest = store::oldest_uid(*context.store, folder.mailbox_id);
    if (!oldest.ok()) co_return std::move(oldest).error();
    auto window = history_window(*oldest, options.limit);
    if (!window) co_return ok_status();
    std::vector<std::uint32_t> uids;
    for (std::uint32_t uid = window->first; uid <= window->second; ++uid) uids.push_back(uid);
    auto pass = co_await fetch_and_store(context, session, account, folder, uids, options, stats, progress);
    if (!pass.ok()) {
      log::warn(kTarget, "история: папка пропущена", {{"folder", folder.name}, {"error", pass.error().display()}});
      co_return ok_status();
    }
    log::info(kTarget, "история: окно загружено",
              {{"folder", folder.name}, {"from", window->first}, {"to", window->second}, {"loaded", pass->headers}});
    stats.selected += uids.size();
    co_return ok_status();
  }

  asio::awaitable<Status> folders(imapclient::ImapSession& session) {
    std::vector<std::pair<std::string, std::string>> visit;
    if (!options.folders.empty()) {
      for (const auto& name : options.folders) visit.emplace_back(name, role_for_folder(name));
    } else {
      auto discovered = co_await discover_folders(session);
      if (!discovered.ok()) co_return std::move(discovered).error();
      visit = std::move(discovered).value();
    }
    for (const auto& [name, role] : visit) {
      if (context.stop && context.stop->load()) break;
      send({account.id, SyncState::syncing, folder_phase(name), stats.inserted, 0, std::nullopt});
      auto uidvalidity = co_await imapclient::select_folder_with_timeout(session, name);
      if (!uidvalidity.ok()) {
        log::warn(kTarget, "папка недоступна, пропускаю", {{"folder", name}, {"error", uidvalidity.error().display()}});
        continue;
      }
      auto mailbox = store::upsert_mailbox(*context.store, account.id, name, role, *uidvalidity);
      if (!mailbox.ok()) co_return std::move(mailbox).error();
      FolderTarget folder{name, role, *mailbox, *uidvalidity};
      Status done = ok_status();
      if (options.older) {
        done = co_await history(session, folder);
      } else {
        done = co_await new_mail(session, folder);
      }
      if (!done.ok()) co_return done;
    }
    co_return ok_status();
  }
};

}  // namespace

std::vector<std::vector<std::uint32_t>> select_new_uids(std::vector<std::uint32_t> found,
                                                        std::optional<std::uint32_t> resume_after,
                                                        std::uint32_t limit, const std::string& role) {
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (resume_after) {
    std::erase_if(found, [&](std::uint32_t uid) { return uid <= *resume_after; });
  }
  std::vector<std::vector<std::uint32_t>> groups;
  if (limit == 0 || found.empty()) return groups;
  if (!resume_after) {
    std::size_t cap = first_visit_cap(limit, role);
    if (found.size() > cap) found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(cap));
    groups.push_back(std::move(found));
    return groups;
  }
  // Newest first, then the older ones in windows of `limit`, all before the cursor moves.
  std::size_t end = found.size();
  while (end > 0) {
    std::size_t begin = end > limit ? end - limit : 0;
    groups.emplace_back(found.begin() + static_cast<std::ptrdiff_t>(begin), found.begin() + static_cast<std::ptrdiff_t>(end));
    end = begin;
  }
  return groups;
}

std::optional<std::uint32_t> cursor_after(const std::vector<std::uint32_t>& selected,
                                          const std::vector<std::uint32_t>& not_fetched) {
  if (selected.empty()) return std::nullopt;
  std::uint32_t highest = *std::max_element(selected.begin(), selected.end());
  if (not_fetched.empty()) return highest;
  std::uint32_t lowest_missing = *std::min_element(not_fetched.begin(), not_fetched.end());
  if (lowest_missing <= 1) return std::nullopt;
  return std::min(highest, lowest_missing - 1);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> history_window(std::uint32_t oldest, std::uint32_t limit) {
  // A window of no UIDs loads nothing; a limit of 0 is read that way.
  if (oldest < 2 || limit == 0) return std::nullopt;
  std::uint32_t upper = oldest - 1;
  std::uint32_t lower = upper >= limit ? upper - (limit - 1) : 1;
  return std::make_pair(lower, upper);
}

asio::awaitable<Result<SyncStats>> sync_account_folders(SyncOptions options, const SyncContext& context,
                                                        std::int64_t account_id, ProgressSender progress) {
  const store::Store& db = *context.store;
  auto servers = store::get_account_servers(db, account_id);
  if (!servers.ok()) co_return std::move(servers).error();
  if (!*servers) co_return Error(fmt::format("аккаунт {} не найден", account_id));
  const store::AccountServers account = std::move(**servers);
  if (!context.login_secret) co_return Error("нет данных для входа");
  const std::string email = account.email;
  // A named function, not a temporary: GCC 12 mishandles temporaries in a co_await's arguments.
  std::function<Result<imapclient::LoginSecret>()> lookup = [&context, account_id, email] {
    return context.login_secret(account_id, email);
  };
  auto secret = co_await call_blocking(context.blocking, lookup);
  if (!secret.ok()) co_return std::move(secret).error();
  {
    Status syncing = store::set_sync_state(db, account_id, "syncing", std::nullopt);
    if (!syncing.ok()) co_return std::move(syncing).error();
  }
  const ProgressSender* sender = progress ? &progress : nullptr;
  Run run{options, context, account, sender, {}};
  run.send({account_id, SyncState::syncing, "connect", 0, 0, std::nullopt});

  auto fail = [&](Error error) -> Result<SyncStats> {
    std::string text = error.full_text();
    Status stored = store::set_sync_state(db, account_id, "error", text);
    if (!stored.ok()) return std::move(stored).error();
    run.send({account_id, SyncState::error, "error", 0, 0, text});
    return error;
  };

  auto session = co_await imapclient::imap_connect(account.imap, *secret, context.timeouts.imap, context.trust);
  if (!session.ok()) {
    Error first = std::move(session).error();
    co_await sleep_for(context.timeouts.reconnect_pause);
    session = co_await imapclient::imap_connect(account.imap, *secret, context.timeouts.imap, context.trust);
    if (!session.ok()) {
      co_return fail(std::move(session).error().context(
          fmt::format("повторное подключение после ошибки: {}", first.full_text())));
    }
  }
  imapclient::ImapSession& imap = *session.value();
  Status visited = co_await run.folders(imap);
  if (!visited.ok()) {
    imap.close();
    co_return fail(std::move(visited).error());
  }
  (void)co_await net::with_limit(imap.logout(), context.timeouts.logout, [&imap] { imap.close(); });
  Status ok = store::mark_sync_ok(db, account_id);
  if (!ok.ok()) co_return std::move(ok).error();
  run.send({account_id, SyncState::idle, "done", 0, 0, std::nullopt});
  co_return run.stats;
}

}  // namespace wrenpost::sync
