/*
 * Runs one folder pass over a shared connection in two stages: header records for the given UIDs,
 * then, when bodies are wanted, the whole messages for the records that came back. What the header
 * stage could not get starts the outcome, and the body pipeline is handed that same outcome.
 * Either stage may replace the connection through the reopen function.
 */
#include "sync/fetch_and_store.h"

#include <algorithm>

#include <asio/this_coro.hpp>

#include "sync/body_pipeline.h"

namespace wrenpost::sync {

asio::awaitable<Result<PassOutcome>> fetch_and_store(const SyncContext& context,
                                                     std::unique_ptr<imapclient::ImapSession>& connection,
                                                     const ReopenFolder& reopen, const store::AccountServers& account,
                                                     const FolderTarget& folder, const std::vector<std::uint32_t>& uids,
                                                     const SyncOptions& options, SyncStats& stats,
                                                     const ProgressSender* progress) {
  auto headers = co_await fetch_headers(context, connection, reopen, folder, uids);
  if (!headers.ok()) co_return std::move(headers).error();
  std::vector<HeaderRecord> records = std::move(headers->records);
  PassOutcome outcome;
  outcome.not_fetched = std::move(headers->not_fetched);
  outcome.untried = std::move(headers->untried);
  // Counted now because the records are moved into the pipeline below.
  outcome.headers = records.size();
  stats.headers += records.size();
  if (!options.fetch_bodies) co_return outcome;

  // The count passed is that of the UIDs asked for, not of the records: 50 asked with 48 headers
  // received still passes 50.
  BodyPipeline bodies(context, connection, reopen, account, folder, std::move(records), stats, progress, uids.size(),
                      co_await asio::this_coro::executor,
                      options.older ? StoreOrder::newest_first : StoreOrder::as_fetched);
  co_await bodies.run(outcome);
  // Narrowing appends UIDs in the order they failed, so both lists are put back into ascending
  // order.
  std::sort(outcome.not_fetched.begin(), outcome.not_fetched.end());
  std::sort(outcome.untried.begin(), outcome.untried.end());
  co_return outcome;
}

}  // namespace wrenpost::sync
