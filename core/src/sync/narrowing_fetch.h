#pragma once
// A UID FETCH batch the server fails, asked again in halves (on a new connection when the failure
// closed the old one) until only the UIDs that fail alone are left: what arrived before a failure
// is kept, and one unreadable message never holds back the rest of its batch. Silence is no such
// answer: a batch that runs out of time is not asked again, so a server that never answers costs
// one time limit per batch, not one per half.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/session.h"
#include "imapclient/uid_commands.h"
#include "util/error.h"

namespace wrenpost::sync {

// A new connection with the pass's folder selected again (and its UIDVALIDITY unchanged).
using ReopenFolder = std::function<asio::awaitable<Result<std::unique_ptr<imapclient::ImapSession>>>()>;

// How many new connections narrowing may open in one pass: enough to single out a couple of bad
// UIDs in a full batch; past it the UIDs not yet narrowed wait for the next run.
inline constexpr int kMaxNarrowingReopens = 24;

// What a fetch is called in its errors and log lines; each error text takes the UID set for its "{}".
struct FetchWording {
  std::string_view timeout_issue;
  std::string_view timeout_read;
  std::string_view failed;
  std::string_view one_lost;       // logged when a UID fails alone
  std::string_view asking_halves;  // logged when a failed set is split
  std::string_view timed_out;      // logged when a batch that ran out of time is skipped
};

// What a batch that runs out of time does to the pass.
enum class AfterTimeout {
  end_pass,    // batch() fails with the time-out
  skip_batch,  // what did not arrive counts as not fetched; the next batch gets a new connection
};

class NarrowingFetch {
 public:
  // One UID FETCH of `set` (the UIDs `uids`) on `session`; a UID whose answer the caller takes goes
  // into `answered`, each once.
  using FetchSet = std::function<asio::awaitable<std::optional<imapclient::FetchFailure>>(
      imapclient::ImapSession& session, const std::vector<std::uint32_t>& uids, const std::string& set,
      std::unordered_set<std::uint32_t>& answered)>;

  // Every reference must outlive the object.
  NarrowingFetch(std::unique_ptr<imapclient::ImapSession>& connection, const ReopenFolder& reopen,
                 const std::string& folder, const FetchWording& wording, AfterTimeout after_timeout, FetchSet fetch);

  // `uids`, narrowed on a failure other than a time-out: afterwards each is answered, not fetched,
  // untried or deferred. An error when a closed connection could not be opened again (the UIDs
  // not yet asked are untried), or the time-out with AfterTimeout::end_pass. A fetch that ends
  // for want of room (an error of kind too_long, the caller's own) defers what did not arrive.
  asio::awaitable<Status> batch(std::vector<std::uint32_t> uids);

  // An open connection, a new one if a failure closed the last; false when the budget for new
  // ones is spent.
  asio::awaitable<Result<bool>> ensure_open();

  const std::unordered_set<std::uint32_t>& answered() const { return answered_; }
  std::vector<std::uint32_t>& not_fetched() { return not_fetched_; }  // failed alone or left out
  std::vector<std::uint32_t>& untried() { return untried_; }          // never narrowed
  // Left for the caller to ask again, in the order asked; taken once.
  std::vector<std::uint32_t> take_deferred() { return std::exchange(deferred_, {}); }

 private:
  std::unique_ptr<imapclient::ImapSession>& connection_;
  const ReopenFolder& reopen_;
  const std::string& folder_;
  const FetchWording& wording_;
  AfterTimeout after_timeout_;
  FetchSet fetch_;
  std::unordered_set<std::uint32_t> answered_;
  std::vector<std::uint32_t> not_fetched_;
  std::vector<std::uint32_t> untried_;
  std::vector<std::uint32_t> deferred_;
  int reopens_left_ = kMaxNarrowingReopens;
};

}  // namespace wrenpost::sync
