#include "sync/header_fetch.h"

#include <unordered_set>

#include "imapclient/uid_commands.h"
#include "sync/fetch_batches.h"
#include "util/log.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::sync";
constexpr std::string_view kHeaderItems = "(UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[HEADER])";

class HeaderFetcher {
 public:
  HeaderFetcher(const SyncContext& context, std::unique_ptr<imapclient::ImapSession>& connection,
                const ReopenFolder& reopen, const FolderTarget& folder)
      : context_(context), connection_(connection), reopen_(reopen), folder_(folder) {}

  // `batch`, narrowed on failure; an error only when no connection could be had.
  asio::awaitable<Status> batch(std::vector<std::uint32_t> uids) {
    auto open = co_await ensure_open();
    if (!open.ok()) co_return std::move(open).error();
    if (!*open) {
      out_.untried.insert(out_.untried.end(), uids.begin(), uids.end());
      co_return ok_status();
    }
    std::string set = imapclient::uid_set(uids);
    auto failure = co_await fetch(uids, set);
    // What arrived before a failure is kept; only the rest is asked again.
    auto rest = left_out(uids, answered_);
    if (!failure) {
      out_.not_fetched.insert(out_.not_fetched.end(), rest.begin(), rest.end());
      co_return ok_status();
    }
    Error error = fetch_error(*failure, "таймаут UID FETCH заголовков {}", "таймаут чтения заголовков {}",
                              "UID FETCH заголовков {} не удался", set);
    if (rest.size() <= 1) {
      log::warn(kTarget, "заголовок письма не получен", {{"folder", folder_.name}, {"error", error.display()}});
      out_.not_fetched.insert(out_.not_fetched.end(), rest.begin(), rest.end());
      co_return ok_status();
    }
    log::warn(kTarget, "заголовки не получены, спрашиваю по частям",
              {{"folder", folder_.name}, {"count", rest.size()}, {"error", error.display()}});
    const auto half = static_cast<std::ptrdiff_t>(rest.size() / 2);
    Status first = co_await batch(std::vector<std::uint32_t>(rest.begin(), rest.begin() + half));
    if (!first.ok()) co_return first;
    co_return co_await batch(std::vector<std::uint32_t>(rest.begin() + half, rest.end()));
  }

  // An open connection, a new one if a failure closed the last; false when the budget for new
  // ones is spent.
  asio::awaitable<Result<bool>> ensure_open() {
    if (connection_->is_open()) co_return true;
    if (reopens_left_ <= 0 || !reopen_) co_return false;
    --reopens_left_;
    auto again = co_await reopen_();
    if (!again.ok()) co_return std::move(again).error();
    connection_ = std::move(again).value();
    co_return true;
  }

  bool received_any() const { return !out_.records.empty(); }
  HeaderFetch take() { return std::move(out_); }

 private:
  asio::awaitable<std::optional<imapclient::FetchFailure>> fetch(const std::vector<std::uint32_t>& uids,
                                                                 const std::string& set) {
    // Only the UIDs asked for, each once: a server may answer for others (they were never
    // selected) or leave some out (they count as not fetched).
    const std::unordered_set<std::uint32_t> asked(uids.begin(), uids.end());
    co_return co_await imapclient::uid_fetch(
        *connection_, set, std::string(kHeaderItems), context_.timeouts.header_batch, context_.timeouts.header_batch,
        [this, &asked](imapclient::FetchData data) {
          if (!data.uid || !asked.count(*data.uid) || !answered_.insert(*data.uid).second) return;
          HeaderRecord record{*data.uid, std::move(data.flags), std::nullopt, data.size.value_or(0)};
          if (data.internal_date) record.internal_date = imapclient::internal_date_rfc3339(*data.internal_date);
          out_.records.push_back(std::move(record));
        });
  }

  const SyncContext& context_;
  std::unique_ptr<imapclient::ImapSession>& connection_;
  const ReopenFolder& reopen_;
  const FolderTarget& folder_;
  std::unordered_set<std::uint32_t> answered_;
  int reopens_left_ = kMaxHeaderReopens;
  HeaderFetch out_;
};

}  // namespace

asio::awaitable<Result<HeaderFetch>> fetch_headers(const SyncContext& context,
                                                   std::unique_ptr<imapclient::ImapSession>& connection,
                                                   const ReopenFolder& reopen, const FolderTarget& folder,
                                                   const std::vector<std::uint32_t>& uids) {
  HeaderFetcher fetcher(context, connection, reopen, folder);
  for (const auto& batch : split_batches(uids, kHeaderBatch)) {
    Status done = co_await fetcher.batch(batch);
    if (!done.ok()) co_return std::move(done).error();
  }
  // The bodies follow on the same connection: a UID that failed alone last may have closed it.
  if (fetcher.received_any()) {
    auto open = co_await fetcher.ensure_open();
    if (!open.ok()) co_return std::move(open).error();
  }
  co_return fetcher.take();
}

}  // namespace wrenpost::sync
