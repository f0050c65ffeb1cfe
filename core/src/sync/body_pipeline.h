#pragma once
// The body half of a folder pass: whole messages fetched in batches, parsed, their blob files
// written and flushed, and handed to the store, each stage at its own pace on threads of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "imapclient/message_flags.h"
#include "imapclient/session.h"
#include "store/accounts.h"
#include "sync/narrowing_fetch.h"
#include "sync/sync_types.h"

namespace wrenpost::sync {

// What the header fetch learnt of a message.
struct HeaderRecord {
  std::uint32_t uid = 0;
  imapclient::MessageFlags flags;
  std::optional<std::string> internal_date;  // RFC 3339
  std::uint64_t size = 0;                    // RFC822.SIZE; 0 when the server sent none
};

// Fetched body batches on their way to the store, several together so that the store takes them
// in one transaction and one flush of its files (a flush costs far more than a message's rows):
// the raw messages in the order received, where each batch ends among them, and after parsing one
// slot per message (empty when it could not be parsed).
struct BodyGroup {
  std::vector<std::pair<std::uint32_t, std::string>> fetched;
  std::vector<std::uint32_t> uids;  // of `fetched`, kept when the raw messages are let go
  std::vector<std::size_t> batch_ends;
  std::vector<std::optional<ingest::IngestInput>> parsed;
  // The lanes take messages in this order, the largest first: a big message taken last would
  // leave the other lanes waiting for it.
  std::vector<std::size_t> parse_order;
  // With blobs written by the lanes: each lane's unflushed files, and for each message the lane
  // that wrote its blobs and where they (the raw message, then its attachments) begin among that
  // lane's.
  std::vector<blob::BlobStore::Unflushed> lane_blobs;
  std::vector<std::size_t> message_lane;
  std::vector<std::size_t> blobs_begin;
  // Counted for it against the pipeline's budget (SyncContext::pipeline_bytes).
  std::size_t held = 0;
};

// Four stages, each at its own pace: groups of batches are fetched (on the pass's connection, one
// command at a time), parsed in the lanes, which also write their blob files, their files
// flushed, and stored. The fetched group is handed on only when the parsing takes it, so only it
// and the one being parsed hold raw messages; past the parsing a message holds what its rows
// need, and one such group may wait before the flush and one before the store, to even out groups
// that are quick in one stage and slow in the next. Without blob writing there is no flush stage.
// Across the stages the groups hold at most a byte budget, a larger batch alone.
//
// The stages are coroutines on the connection's executor and hand groups on through channels on
// it; the parsing runs on a pool of its own, the flush and the store on another.
// The order a pass stores its groups in. A history window is stored from its newest letters down,
// so that a pass cut short anywhere leaves what it stored joined to the letters above it: the next
// window starts below the oldest stored letter and would never reach a gap left higher up.
enum class StoreOrder { as_fetched, newest_first };

class BodyPipeline {
 public:
  // Every reference must outlive run(). `records` holds the header record of each UID to fetch,
  // in the order the bodies are fetched; `total` is the pass's count for the progress items.
  // Batches hold at most kBodyBatch messages and kBodyBatchBytes by the sizes the headers gave (a
  // larger message alone), so a mailbox of large letters never holds many of them at once; a
  // message the reader would refuse whole is not fetched at all. The sizes are only a plan: each
  // message is counted by its real size as it is announced on the wire, and one that would not
  // fit beside what is held ends its batch there (the connection with it); the rest of the batch
  // is then asked for one message at a time, each once nothing else is held.
  // A batch the server fails is narrowed (see narrowing_fetch.h), on a new connection from
  // `reopen` when the failure closed `session`; one that runs out of time is skipped.
  BodyPipeline(const SyncContext& context, std::unique_ptr<imapclient::ImapSession>& session,
               const ReopenFolder& reopen, const store::AccountServers& account, const FolderTarget& folder,
               std::vector<HeaderRecord>&& records, SyncStats& stats, const ProgressSender* progress,
               std::size_t total, asio::any_io_executor connection, StoreOrder order = StoreOrder::as_fetched);

  // All of it, once; adds to `outcome` the UIDs it did not store (unsorted): not fetched (they
  // failed alone or the server left them out) or not stored, untried (the stop flag ended the
  // fetching, or no new connection could be had) and too large.
  asio::awaitable<void> run(PassOutcome& outcome);

 private:
  using Handoff = asio::experimental::channel<void(asio::error_code, std::optional<BodyGroup>)>;

  // Stage 1, on the connection's executor: groups of batches until every batch is fetched or the
  // stop flag is seen (when a closed connection cannot be opened again the rest is left untried);
  // then the end (an empty group).
  asio::awaitable<void> fetch_stage();
  // The next group; the stop flag is read before each batch.
  asio::awaitable<std::optional<BodyGroup>> fetch_group();

  // One UID FETCH of bodies; what arrives goes to `arriving_`.
  asio::awaitable<std::optional<imapclient::FetchFailure>> fetch_bodies(imapclient::ImapSession& session,
                                                                        const std::vector<std::uint32_t>& uids,
                                                                        const std::string& set,
                                                                        std::unordered_set<std::uint32_t>& answered);

  // Stage 2, coordinated on the connection's executor: each group parsed by every lane at once.
  asio::awaitable<void> parse_stage();
  // Lane `first` and every later one, all at once, taking the messages from `next`.
  asio::awaitable<void> parse_in_lanes(BodyGroup& group, std::size_t first, std::atomic<std::size_t>& next);
  // On a parsing thread: the group's next message until none is left; lanes share no slot.
  void parse_lane(BodyGroup& group, std::size_t lane, std::atomic<std::size_t>& next) const;
  void parse_one(BodyGroup& group, std::size_t i, std::size_t lane) const;
  void write_blobs(BodyGroup& group, std::size_t i, std::size_t lane) const;

  // Stage 3, on the flush-and-store pool: the group's blob files flushed at once.
  asio::awaitable<void> flush_stage();
  void flush_blobs(BodyGroup& group) const;

  // Stage 4, on the flush-and-store pool: the parsed messages to the ingest, counted and reported.
  asio::awaitable<void> store_stage();
  void store(BodyGroup& group);

  bool stop_asked() const;
  // From the flush and store stages: the store cannot write (a full disk); no more is fetched.
  void halt(const Error& error) const;

  // Counts `bytes` more for `group` once they fit in the budget beside what is held (or nothing
  // is held); false at once when they do not fit and `wait` is false.
  asio::awaitable<bool> take_room(BodyGroup& group, std::size_t bytes, bool wait);
  // Whether a literal of `size` bytes of the batch being fetched may be read; it is then counted.
  bool admit_literal(std::size_t size);
  // What was not read for want of room goes back to the list, one message a batch, right after
  // the batch that was cut short.
  void ask_again_alone(std::vector<std::uint32_t> deferred);
  // The group is counted at `bytes` from now on (0: it is done with).
  void recount(BodyGroup& group, std::size_t bytes);

  const SyncContext& context_;
  const store::AccountServers& account_;
  const FolderTarget& folder_;
  std::unordered_map<std::uint32_t, HeaderRecord> records_;  // the first record of each UID
  SyncStats& stats_;
  const ProgressSender* progress_;
  std::size_t total_;

  std::vector<std::vector<std::uint32_t>> batches_;
  std::size_t group_batches_ = 1;  // batches a group takes at most
  std::size_t next_batch_ = 0;
  // UIDs whose sizes the server understated in a batch: each waits for an empty budget.
  std::unordered_set<std::uint32_t> outsized_;
  // The batch being fetched: its group, what it was counted at, and the literals read so far.
  BodyGroup* fetching_ = nullptr;
  std::size_t fetching_counted_ = 0;
  std::size_t fetching_read_ = 0;
  bool stopped_ = false;
  bool cannot_reopen_ = false;
  // Written by the fetch stage only: the bodies of the batch being fetched as they arrive, and
  // the UIDs not fetched or untried.
  std::vector<std::pair<std::uint32_t, std::string>> arriving_;
  NarrowingFetch narrowing_;
  std::vector<std::uint32_t> untried_;
  std::vector<std::uint32_t> too_large_;
  // Written by the store stage only: fetched but not stored (unparsable, a blob or the store
  // failed).
  std::vector<std::uint32_t> not_stored_;
  // Written by the flush and store stages, which may run at once.
  mutable std::mutex halt_mutex_;
  mutable std::optional<Error> halted_;
  mutable std::atomic<bool> halting_{false};

  const std::size_t lanes_;
  // Parsing has threads of its own: the allocator keeps a thread's freed memory for that thread,
  // and parsing frees far more than flushing or storing, so fewer threads holding such leftovers
  // means a smaller peak.
  asio::thread_pool parsers_;
  asio::thread_pool flush_and_store_;
  Handoff to_parse_, to_flush_, to_store_;
  // Only the stage coroutines touch these, all on the connection's executor.
  std::size_t held_ = 0;
  asio::steady_timer room_freed_;  // cancelled whenever held_ falls
};

}  // namespace wrenpost::sync
