/*
 * Asks for a batch of UIDs and, when the server fails it, asks for the missing ones again in
 * halves by calling itself. All calls on one object share the answered set, the result lists and
 * one budget of new connections. Each UID that is not answered is put in the list that says why,
 * and the caller reads those lists after its last batch.
 */
#include "sync/narrowing_fetch.h"

#include "sync/fetch_batches.h"
#include "util/log.h"

namespace wrenpost::sync {

namespace {
constexpr std::string_view kTarget = "wrenpost_core::sync";
}  // namespace

NarrowingFetch::NarrowingFetch(std::unique_ptr<imapclient::ImapSession>& connection, const ReopenFolder& reopen,
                               const std::string& folder, const FetchWording& wording, AfterTimeout after_timeout,
                               FetchSet fetch)
    : connection_(connection),
      reopen_(reopen),
      folder_(folder),
      wording_(wording),
      after_timeout_(after_timeout),
      fetch_(std::move(fetch)) {}

// If UID 7 of 1 to 8 is unreadable and a failed fetch delivers nothing, the sets asked are 1-8,
// 1-4, 5-8, 5-6, 7-8, 7 and 8, and only 7 ends as not fetched. The list is taken by value because
// the coroutine needs it across its suspensions.
asio::awaitable<Status> NarrowingFetch::batch(std::vector<std::uint32_t> uids) {
  auto open = co_await ensure_open();
  if (!open.ok() || !*open) {
    // Recorded before the error is returned, so the lists account for these UIDs on failure too.
    untried_.insert(untried_.end(), uids.begin(), uids.end());
    if (!open.ok()) co_return std::move(open).error();
    co_return ok_status();
  }
  std::string set = imapclient::uid_set(uids);
  auto failure = co_await fetch_(*connection_, uids, set, answered_);
  // What arrived before a failure is kept; only the rest is asked again.
  auto rest = left_out(uids, answered_);
  if (!failure) {
    not_fetched_.insert(not_fetched_.end(), rest.begin(), rest.end());
    co_return ok_status();
  }
  // Tested before the error is worded and logged: the caller ran out of room, so the server is not
  // at fault and splitting would not single out a bad UID.
  if (failure->error.is(ErrorKind::too_long)) {
    deferred_.insert(deferred_.end(), rest.begin(), rest.end());
    co_return ok_status();
  }
  Error error = fetch_error(*failure, wording_.timeout_issue, wording_.timeout_read, wording_.failed, set);
  if (error.is(ErrorKind::timeout)) {
    // Asking the halves again would wait the full limit on each of them.
    if (after_timeout_ == AfterTimeout::end_pass) co_return error;
    log::warn(kTarget, wording_.timed_out, {{"folder", folder_}, {"count", rest.size()}, {"error", error.display()}});
    not_fetched_.insert(not_fetched_.end(), rest.begin(), rest.end());
    co_return ok_status();
  }
  // Nothing may be left when every answer arrived before the failure. Splitting an empty rest
  // would call batch() with empty lists over and over.
  if (rest.size() <= 1) {
    log::warn(kTarget, wording_.one_lost, {{"folder", folder_}, {"error", error.display()}});
    not_fetched_.insert(not_fetched_.end(), rest.begin(), rest.end());
    co_return ok_status();
  }
  log::warn(kTarget, wording_.asking_halves, {{"folder", folder_}, {"count", rest.size()}, {"error", error.display()}});
  // Rounds down, so 5 become 2 and 3. With at least two left, both halves are non-empty and
  // shorter than the whole, which ends the recursion.
  const auto half = static_cast<std::ptrdiff_t>(rest.size() / 2);
  Status first = co_await batch(std::vector<std::uint32_t>(rest.begin(), rest.begin() + half));
  if (!first.ok()) {
    // The failed call has listed its own unasked UIDs; the second half, which will not be asked
    // now, is added here.
    untried_.insert(untried_.end(), rest.begin() + half, rest.end());
    co_return first;
  }
  co_return co_await batch(std::vector<std::uint32_t>(rest.begin() + half, rest.end()));
}

asio::awaitable<Result<bool>> NarrowingFetch::ensure_open() {
  if (connection_->is_open()) co_return true;
  if (reopens_left_ <= 0 || !reopen_) co_return false;
  // Spent before the attempt, so a failed reopen costs one too. The budget spans the object's
  // whole life, not a single batch.
  --reopens_left_;
  auto again = co_await reopen_();
  if (!again.ok()) co_return std::move(again).error();
  // Replaces the caller's own connection, since the member is a reference to it; the old session
  // is destroyed here.
  connection_ = std::move(again).value();
  co_return true;
}

}  // namespace wrenpost::sync
