#include "sync/fetch_and_store.h"

#include <algorithm>
#include <unordered_set>

#include <asio/this_coro.hpp>

#include "imapclient/uid_commands.h"
#include "sync/body_pipeline.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kHeaderItems = "(UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[HEADER])";

}  // namespace

asio::awaitable<Result<PassOutcome>> fetch_and_store(const SyncContext& context, imapclient::ImapSession& session,
                                                     const store::AccountServers& account, const FolderTarget& folder,
                                                     const std::vector<std::uint32_t>& uids, const SyncOptions& options,
                                                     SyncStats& stats, const ProgressSender* progress) {
  std::vector<HeaderRecord> records;
  PassOutcome outcome;
  for (const auto& batch : split_batches(uids, kHeaderBatch)) {
    std::string set = imapclient::uid_set(batch);
    // Only the UIDs asked for, each once: a server may answer for others (they were never
    // selected) or leave some out (they count as not fetched).
    const std::unordered_set<std::uint32_t> asked(batch.begin(), batch.end());
    std::unordered_set<std::uint32_t> answered;
    auto failure = co_await imapclient::uid_fetch(
        session, set, std::string(kHeaderItems), context.timeouts.header_batch, context.timeouts.header_batch,
        [&records, &asked, &answered](imapclient::FetchData data) {
          if (!data.uid || !asked.count(*data.uid) || !answered.insert(*data.uid).second) return;
          HeaderRecord record{*data.uid, std::move(data.flags), std::nullopt, data.size.value_or(0)};
          if (data.internal_date) record.internal_date = imapclient::internal_date_rfc3339(*data.internal_date);
          records.push_back(std::move(record));
        });
    if (failure) {
      co_return fetch_error(*failure, "таймаут UID FETCH заголовков {}", "таймаут чтения заголовков {}",
                            "UID FETCH заголовков {} не удался", set);
    }
    auto missing = left_out(batch, answered);
    outcome.not_fetched.insert(outcome.not_fetched.end(), missing.begin(), missing.end());
  }
  outcome.headers = records.size();
  stats.headers += records.size();
  if (!options.fetch_bodies) co_return outcome;

  BodyPipeline bodies(context, session, account, folder, std::move(records), stats, progress, uids.size(),
                      co_await asio::this_coro::executor);
  co_await bodies.run(outcome);
  std::sort(outcome.not_fetched.begin(), outcome.not_fetched.end());
  std::sort(outcome.untried.begin(), outcome.untried.end());
  co_return outcome;
}

}  // namespace wrenpost::sync
