#include "sync/account_sync.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "sync/blocking_call.h"

#include "imapclient/connect.h"
#include "imapclient/folders.h"
#include "imapclient/uid_commands.h"
#include "net/with_limit.h"
#include "store/accounts.h"
#include "store/mailboxes.h"
#include "sync/fetch_and_store.h"
#include "sync/folder_roles.h"
#include "util/durable_file.h"
#include "util/log.h"
#include "util/plural.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::sync";
constexpr std::uint32_t kFirstVisitCapOutsideInbox = 30;
constexpr std::size_t kMaxNewUidsPerRun = 100'000;

// How many skipped UIDs a log line names; the rest are counted.
constexpr std::size_t kNamedSkippedUids = 50;

// "4,9,12"; past the bound the first ones and "и ещё 7".
std::string named_uids(const std::vector<std::uint32_t>& uids) {
  const std::size_t named = std::min(uids.size(), kNamedSkippedUids);
  std::string out = fmt::format("{}", fmt::join(uids.begin(), uids.begin() + static_cast<std::ptrdiff_t>(named), ","));
  if (named < uids.size()) out += fmt::format(" и ещё {}", uids.size() - named);
  return out;
}

std::size_t first_visit_cap(std::uint32_t limit, const std::string& role) {
  return role == "inbox" ? limit : std::min(limit, kFirstVisitCapOutsideInbox);
}

asio::awaitable<void> sleep_for(Millis pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// How often each UID of a folder failed to arrive or to be stored, kept in the settings table
// under one key per folder (with the folder's UIDVALIDITY, which makes older counts void).
class FetchAttempts {
 public:
  FetchAttempts(const store::Store& db, std::int64_t mailbox_id, std::uint32_t uidvalidity)
      : db_(db), key_(fmt::format("sync.fetch_attempts.{}", mailbox_id)), uidvalidity_(uidvalidity) {
    auto stored = db_.get_setting(key_);
    if (!stored.ok() || !*stored) return;
    auto json = nlohmann::json::parse(**stored, nullptr, false);
    if (!json.is_object() || json.value("uidvalidity", std::uint64_t{0}) != uidvalidity_) return;
    auto uids = json.find("uids");
    if (uids == json.end() || !uids->is_object()) return;
    for (const auto& [uid, count] : uids->items()) {
      if (!count.is_number_integer()) continue;
      try {
        counts_[static_cast<std::uint32_t>(std::stoul(uid))] = count.get<int>();
      } catch (const std::exception&) {
      }
    }
  }

  // One more failed attempt; true when it was the last one allowed.
  bool failed_again(std::uint32_t uid) { return ++counts_[uid] >= kMaxFetchAttempts; }
  // Notes `uids` as asked for, their counts unchanged (none yet: 0), so that they stay pending
  // until a run has either stored or counted each of them.
  void asked(const std::vector<std::uint32_t>& uids) {
    for (auto uid : uids) counts_.try_emplace(uid, 0);
  }
  void forget(std::uint32_t uid) { counts_.erase(uid); }
  // The UIDs with failed attempts, up to `bound`, ascending.
  std::vector<std::uint32_t> pending_up_to(std::uint32_t bound) const {
    std::vector<std::uint32_t> out;
    for (const auto& [uid, count] : counts_) {
      if (uid <= bound) out.push_back(uid);
    }
    return out;
  }

  Status save() const {
    nlohmann::json uids = nlohmann::json::object();
    for (const auto& [uid, count] : counts_) uids[std::to_string(uid)] = count;
    return db_.put_setting(key_, nlohmann::json{{"uidvalidity", uidvalidity_}, {"uids", uids}}.dump());
  }

 private:
  const store::Store& db_;
  std::string key_;
  std::uint32_t uidvalidity_;
  std::map<std::uint32_t, int> counts_;
};

// The run after its login: everything that may fail the run once the state is "syncing".
using Reconnect = std::function<asio::awaitable<Result<std::unique_ptr<imapclient::ImapSession>>>()>;

struct Run {
  const SyncOptions& options;
  const SyncContext& context;
  const store::AccountServers& account;
  const ProgressSender* progress;
  SyncStats stats;
  std::size_t given_up = 0;  // messages skipped for good in this run

  void send(SyncProgress item) const {
    if (progress && *progress) (*progress)(std::move(item));
  }

  // A new connection for `folder`'s pass, the folder selected again: a changed UIDVALIDITY makes
  // the pass's UIDs void, so it ends the pass.
  asio::awaitable<Result<std::unique_ptr<imapclient::ImapSession>>> reopen(const Reconnect& reconnect,
                                                                           const FolderTarget& folder) {
    log::info(kTarget, "соединение закрыто, подключаюсь заново", {{"folder", folder.name}});
    auto again = co_await reconnect();
    if (!again.ok()) co_return std::move(again).error();
    auto uidvalidity = co_await imapclient::select_folder_with_timeout(**again, folder.name);
    if (!uidvalidity.ok()) co_return std::move(uidvalidity).error();
    if (*uidvalidity != folder.uidvalidity) {
      co_return Error(ErrorKind::other, fmt::format("UIDVALIDITY папки {} изменилась", folder.name));
    }
    co_return std::move(again).value();
  }

  ReopenFolder reopen_for(const Reconnect& reconnect, const FolderTarget& folder) {
    return [this, &reconnect, &folder] { return reopen(reconnect, folder); };
  }

  asio::awaitable<Status> new_mail(std::unique_ptr<imapclient::ImapSession>& connection, const Reconnect& reconnect,
                                   const FolderTarget& folder) {
    const store::Store& db = *context.store;
    auto resume = store::mailbox_resume_uid(db, folder.mailbox_id, folder.uidvalidity);
    if (!resume.ok()) co_return std::move(resume).error();
    if (!resume.value()) {
      // No last seen UID, yet messages of this UIDVALIDITY are stored: a first visit began and did
      // not finish. A first visit that did not start at UID 1 set the cursor just below its
      // selection before fetching, so this one started at UID 1: everything from there is still
      // this folder's new mail (the stored UIDs are left out below). Resuming above the highest
      // stored UID instead would pass over whatever below it failed or was never reached.
      auto stored = store::newest_uid(db, folder.mailbox_id, folder.uidvalidity);
      if (!stored.ok()) co_return std::move(stored).error();
      if (*stored > 0) resume = std::optional<std::uint32_t>(0);
    }
    std::string criterion = resume.value() ? fmt::format("UID {}:*", *resume.value() + 1) : "ALL";
    // A first visit takes the newest the limit allows (older mail comes with the history); a later
    // one every new UID, but never more at once than kMaxNewUidsPerRun, the lowest first, so the
    // cursor stops below the rest and the next run goes on from there.
    const imapclient::UidCap cap = resume.value()
                                       ? imapclient::UidCap{kMaxNewUidsPerRun, false, *resume.value()}
                                       : imapclient::UidCap{first_visit_cap(options.limit, folder.role), true};
    auto found = co_await imapclient::uid_search(*connection, criterion, context.timeouts.uid_search, cap);
    if (!found.ok()) {
      Error error = found.error().is(ErrorKind::timeout)
                        ? Error(ErrorKind::timeout, fmt::format("таймаут UID SEARCH {}", criterion))
                        : std::move(found).error().context(fmt::format("UID SEARCH {} не удался", criterion));
      log::warn(kTarget, "не удалось получить список UID", {{"folder", folder.name}, {"error", error.display()}});
      co_return ok_status();
    }
    // The UIDs this run answers for: all of them are stored (or skipped) before the cursor passes
    // them. Those a run cut short has already stored are not fetched again.
    std::vector<std::uint32_t> selected;
    for (const auto& g : select_new_uids(std::move(found).value(), resume.value(), options.limit, folder.role)) {
      selected.insert(selected.end(), g.begin(), g.end());
    }
    if (selected.empty()) co_return ok_status();
    std::sort(selected.begin(), selected.end());
    std::vector<std::vector<std::uint32_t>> groups;
    if (resume.value()) {
      auto stored = store::stored_uids_above(db, folder.mailbox_id, folder.uidvalidity, *resume.value());
      if (!stored.ok()) co_return std::move(stored).error();
      std::vector<std::uint32_t> missing;
      std::set_difference(selected.begin(), selected.end(), stored->begin(), stored->end(), std::back_inserter(missing));
      groups = select_new_uids(std::move(missing), resume.value(), options.limit, folder.role);
    } else {
      groups.push_back(selected);
      // Below its selection lies history, which this folder's new mail never includes: the cursor
      // says so before anything is fetched, so that a run cut short, or a later one with a smaller
      // cap, goes on with the rest of this selection and never jumps over it.
      if (selected.front() > 1) {
        Status floor = store::advance_last_seen_uid(db, folder.mailbox_id, selected.front() - 1);
        if (!floor.ok()) co_return floor;
      }
    }
    std::vector<std::uint32_t> not_fetched;
    std::vector<std::uint32_t> untried;
    std::vector<std::uint32_t> too_large;
    if (!groups.empty()) {
      std::size_t count = 0;
      for (const auto& g : groups) count += g.size();
      log::info(kTarget, "папка: свежие письма",
                {{"folder", folder.name}, {"count", count}, {"first", groups.back().front()}, {"last", groups.front().back()}});
      stats.selected += count;
    }
    const ReopenFolder reopen_folder = reopen_for(reconnect, folder);
    for (const auto& group : groups) {
      // After a failure that closed the connection the rest of the folder waits for the next run.
      if (!connection->is_open()) {
        untried.insert(untried.end(), group.begin(), group.end());
        continue;
      }
      auto pass = co_await fetch_and_store(context, connection, reopen_folder, account, folder, group, options, stats,
                                           progress);
      if (!pass.ok()) {
        log::warn(kTarget, "папка пропущена", {{"folder", folder.name}, {"error", pass.error().display()}});
        // The groups already stored stay stored; the cursor stays, so the next run sees them all again.
        co_return ok_status();
      }
      // Neither attempts counted nor the cursor moved: the disk, not the messages, failed.
      if (pass->store_failed) co_return store_failure(folder);
      not_fetched.insert(not_fetched.end(), pass->not_fetched.begin(), pass->not_fetched.end());
      untried.insert(untried.end(), pass->untried.begin(), pass->untried.end());
      too_large.insert(too_large.end(), pass->too_large.begin(), pass->too_large.end());
    }
    Status counted = give_up_on_stubborn(folder, selected, not_fetched, untried, too_large);
    if (!counted.ok()) co_return counted;
    not_fetched.insert(not_fetched.end(), untried.begin(), untried.end());
    if (auto cursor = cursor_after(selected, not_fetched)) {
      Status advanced = store::advance_last_seen_uid(db, folder.mailbox_id, *cursor);
      if (!advanced.ok()) co_return advanced;
    }
    co_return ok_status();
  }

  // The run's error when the store could not write: in the interface's words alone (each message's
  // own failure is in the log).
  static Error store_failure(const FolderTarget& folder) {
    return Error(ErrorKind::no_space,
                 fmt::format("{}: письма папки {} не сохранены", util::kNoSpaceText, folder.name));
  }

  // A message the server keeps refusing (or one the store keeps failing) must not hold the
  // cursor below it for ever: after kMaxFetchAttempts runs it is skipped, as is at once a message
  // too large to be read whole. The skipped leave `not_fetched`, so the cursor may pass them.
  Status give_up_on_stubborn(const FolderTarget& folder, const std::vector<std::uint32_t>& selected,
                             std::vector<std::uint32_t>& not_fetched, const std::vector<std::uint32_t>& untried,
                             const std::vector<std::uint32_t>& too_large) {
    FetchAttempts attempts(*context.store, folder.mailbox_id, folder.uidvalidity);
    std::set<std::uint32_t> missing(not_fetched.begin(), not_fetched.end());
    std::vector<std::uint32_t> skipped(too_large.begin(), too_large.end());
    // UIDs never asked for (a stop, a connection already closed) keep their count as it is.
    for (auto uid : missing) {
      if (attempts.failed_again(uid)) skipped.push_back(uid);
    }
    const std::set<std::uint32_t> waiting(untried.begin(), untried.end());
    for (auto uid : selected) {
      if (!missing.count(uid) && !waiting.count(uid)) attempts.forget(uid);
    }
    for (auto uid : skipped) {
      attempts.forget(uid);
      missing.erase(uid);
    }
    not_fetched.assign(missing.begin(), missing.end());
    if (!skipped.empty()) {
      std::sort(skipped.begin(), skipped.end());
      log::warn(kTarget, "письма пропущены после неудачных попыток",
                {{"folder", folder.name}, {"count", skipped.size()}, {"uids", named_uids(skipped)}});
      given_up += skipped.size();
    }
    return attempts.save();
  }

  asio::awaitable<Status> history(std::unique_ptr<imapclient::ImapSession>& connection, const Reconnect& reconnect,
                                  const FolderTarget& folder) {
    const store::Store& db = *context.store;
    auto oldest = store::oldest_uid(db, folder.mailbox_id);
    if (!oldest.ok()) co_return std::move(oldest).error();
    auto window = history_window(*oldest, options.limit);
    // Letters an earlier window did not get: they lie above the oldest stored UID now, where no
    // later window reaches, so each load asks for them again until their attempts are spent.
    // (New mail's own lie above the cursor.)
    auto cursor = store::mailbox_resume_uid(db, folder.mailbox_id, folder.uidvalidity);
    if (!cursor.ok()) co_return std::move(cursor).error();
    std::vector<std::uint32_t> uids =
        FetchAttempts(db, folder.mailbox_id, folder.uidvalidity).pending_up_to(cursor->value_or(0));
    if (window) {
      // Only the UIDs the server has: one it no longer has is no letter lost, while one it has
      // and does not give counts an attempt.
      const std::string criterion = fmt::format("UID {}:{}", window->first, window->second);
      auto found = co_await imapclient::uid_search(*connection, criterion, context.timeouts.uid_search);
      if (!found.ok()) {
        log::warn(kTarget, "история: папка пропущена", {{"folder", folder.name}, {"error", found.error().display()}});
        co_return ok_status();
      }
      for (auto uid : *found) {
        if (uid >= window->first && uid <= window->second) uids.push_back(uid);
      }
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.empty()) co_return ok_status();
    // A load cut short may already have stored some of the pending ones.
    auto stored = store::stored_uids_above(db, folder.mailbox_id, folder.uidvalidity, uids.front() - 1);
    if (!stored.ok()) co_return std::move(stored).error();
    std::vector<std::uint32_t> wanted;
    std::set_difference(uids.begin(), uids.end(), stored->begin(), stored->end(), std::back_inserter(wanted));
    // The window is stored from its newest letters down, and the next window starts below the
    // oldest stored one: a letter of this window that a kill leaves neither stored nor counted
    // would lie above every later window. Noting the window as asked for first keeps it pending.
    if (!wanted.empty()) {
      FetchAttempts asked(db, folder.mailbox_id, folder.uidvalidity);
      asked.asked(wanted);
      Status noted = asked.save();
      if (!noted.ok()) co_return noted;
    }
    // Every pending one already stored: their counts are forgotten.
    if (wanted.empty()) co_return give_up_on_stubborn(folder, uids, wanted, {}, {});
    const ReopenFolder reopen_folder = reopen_for(reconnect, folder);
    auto pass = co_await fetch_and_store(context, connection, reopen_folder, account, folder, wanted, options, stats,
                                         progress);
    if (!pass.ok()) {
      log::warn(kTarget, "история: папка пропущена", {{"folder", folder.name}, {"error", pass.error().display()}});
      co_return ok_status();
    }
    if (pass->store_failed) co_return store_failure(folder);
    if (window) {
      log::info(kTarget, "история: окно загружено",
                {{"folder", folder.name}, {"from", window->first}, {"to", window->second}, {"loaded", pass->headers}});
    }
    stats.selected += wanted.size();
    co_return give_up_on_stubborn(folder, uids, pass->not_fetched, pass->untried, pass->too_large);
  }


  // The folders in turn on `session`; a failure that closed the connection ends only its folder's
  // pass, and the next folder gets a new connection from `reconnect`.
  asio::awaitable<Status> folders(std::unique_ptr<imapclient::ImapSession>& connection, const Reconnect& reconnect) {
    std::vector<std::pair<std::string, std::string>> visit;
    if (!options.folders.empty()) {
      for (const auto& name : options.folders) visit.emplace_back(name, role_for_folder(name));
    } else {
      auto discovered = co_await discover_folders(*connection);
      if (!discovered.ok()) co_return std::move(discovered).error();
      visit = std::move(discovered).value();
    }
    for (const auto& [name, role] : visit) {
      if (context.stop && context.stop->load()) break;
      if (!connection->is_open()) {
        log::info(kTarget, "соединение закрыто, подключаюсь заново", {{"folder", name}});
        auto again = co_await reconnect();
        if (!again.ok()) co_return std::move(again).error();
        connection = std::move(again).value();
      }
      imapclient::ImapSession& session = *connection;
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
        done = co_await history(connection, reconnect, folder);
      } else {
        done = co_await new_mail(connection, reconnect, folder);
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

  // The window hears of the failure even when the store cannot keep it (a full disk).
  auto fail = [&](Error error) -> Result<SyncStats> {
    std::string text = error.full_text();
    Status stored = store::set_sync_state(db, account_id, "error", text);
    run.send({account_id, SyncState::error, "error", 0, 0, text});
    if (!stored.ok()) {
      log::error(kTarget, "ошибка синхронизации не сохранена",
                 {{"account", account_id}, {"error", stored.error().display()}});
    }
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
  std::unique_ptr<imapclient::ImapSession> connection = std::move(session).value();
  const imapclient::LoginSecret login = *secret;
  Reconnect reconnect = [&account, &context, login]() {
    return imapclient::imap_connect(account.imap, login, context.timeouts.imap, context.trust);
  };
  Status visited = co_await run.folders(connection, reconnect);
  if (!visited.ok()) {
    connection->close();
    co_return fail(std::move(visited).error());
  }
  imapclient::ImapSession& imap = *connection;
  (void)co_await net::with_limit(imap.logout(), context.timeouts.logout, [&imap] { imap.close(); });
  Status ok = store::mark_sync_ok(db, account_id);
  if (!ok.ok()) co_return std::move(ok).error();
  if (run.given_up > 0) {
    // The run itself went well; what it had to leave behind is the account's error to show.
    Status told = store::set_sync_state(db, account_id, "idle", fmt::format("не удалось загрузить {} {}", run.given_up,
                                                                      util::plural_ru(run.given_up, "письмо", "письма", "писем")));
    if (!told.ok()) co_return std::move(told).error();
  }
  run.send({account_id, SyncState::idle, "done", 0, 0, std::nullopt});
  co_return run.stats;
}

}  // namespace wrenpost::sync
