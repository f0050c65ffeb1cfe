/*
 * Collects header records for a folder's UIDs, batch by batch, through a NarrowingFetch that
 * splits failed batches and reopens the connection. The fetch function given to it issues one
 * command and turns each accepted answer into a record. Records gather in the result as they
 * arrive, while the narrowing object keeps the UIDs that were not fetched or not tried until the
 * end. Any error drops the whole result, including records of earlier batches.
 */
#include "sync/header_fetch.h"

#include <unordered_set>

#include "imapclient/uid_commands.h"
#include "sync/fetch_batches.h"

namespace wrenpost::sync {

namespace {

// PEEK matters: a plain BODY[HEADER] would mark the messages as read on the server.
constexpr std::string_view kHeaderItems = "(UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[HEADER])";

// The last text is empty because it is logged only when a timed-out batch is skipped, and this
// fetch ends the pass instead.
constexpr FetchWording kHeaderWording{"таймаут UID FETCH заголовков {}", "таймаут чтения заголовков {}",
                                      "UID FETCH заголовков {} не удался", "заголовок письма не получен",
                                      "заголовки не получены, спрашиваю по частям", ""};

}  // namespace

asio::awaitable<Result<HeaderFetch>> fetch_headers(const SyncContext& context,
                                                   std::unique_ptr<imapclient::ImapSession>& connection,
                                                   const ReopenFolder& reopen, const FolderTarget& folder,
                                                   const std::vector<std::uint32_t>& uids) {
  HeaderFetch out;
  auto fetch = [&context, &out](imapclient::ImapSession& session, const std::vector<std::uint32_t>& asked_uids,
                                const std::string& set, std::unordered_set<std::uint32_t>& answered)
      -> asio::awaitable<std::optional<imapclient::FetchFailure>> {
    // Only the UIDs asked for, each once: a server may answer for others (they were never
    // selected) or leave some out (they count as not fetched).
    const std::unordered_set<std::uint32_t> asked(asked_uids.begin(), asked_uids.end());
    co_return co_await imapclient::uid_fetch(
        session, set, std::string(kHeaderItems), context.timeouts.header_batch, context.timeouts.header_batch,
        [&out, &asked, &answered](imapclient::FetchData data) {
          // The order of the tests matters: a UID enters `answered` only once it is known to be
          // asked for, so each answered UID has exactly one record. When a failed batch is asked
          // again, a repeated answer is dropped here.
          if (!data.uid || !asked.count(*data.uid) || !answered.insert(*data.uid).second) return;
          // A size the server leaves out counts as 0, and a missing date stays empty.
          HeaderRecord record{*data.uid, std::move(data.flags), std::nullopt, data.size.value_or(0)};
          if (data.internal_date) record.internal_date = imapclient::internal_date_rfc3339(*data.internal_date);
          out.records.push_back(std::move(record));
        });
  };
  NarrowingFetch fetcher(connection, reopen, folder.name, kHeaderWording, AfterTimeout::end_pass, fetch);
  for (const auto& batch : split_batches(uids, kHeaderBatch)) {
    Status done = co_await fetcher.batch(batch);
    if (!done.ok()) co_return std::move(done).error();
  }
  // The bodies follow on the same connection: a UID that failed alone last may have closed it.
  if (!out.records.empty()) {
    // Only a failed reopen is an error. A spent budget gives false, which is let through so that
    // the records already received are still returned.
    auto open = co_await fetcher.ensure_open();
    if (!open.ok()) co_return std::move(open).error();
  }
  out.not_fetched = std::move(fetcher.not_fetched());
  out.untried = std::move(fetcher.untried());
  co_return out;
}

}  // namespace wrenpost::sync
