#pragma once
// What a synchronisation run is given: the context it runs in (store, login, stop flag), the time
// limits of its steps and the batch sizes; its options, counters and progress items are in
// sync/run_records.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "imapclient/login_secret.h"
#include "mime/parsed_message.h"
#include "net/tls.h"
#include "blob/blob_store.h"
#include "store/accounts.h"
#include "ingest/ingest.h"
#include "store/store.h"
#include "sync/run_records.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::sync {

// The selected folder a pass works on.
struct FolderTarget {
  std::string name;
  std::string role;
  std::int64_t mailbox_id = 0;
  std::uint32_t uidvalidity = 0;
};

// What a folder pass did not store, each list ascending. The folder's cursor must pass none of it.
struct PassOutcome {
  std::uint64_t headers = 0;  // header records received
  // UIDs whose messages were asked for but not fetched or not stored (their batch failed, the
  // server left them out, or storing them failed).
  std::vector<std::uint32_t> not_fetched;
  // UIDs never asked for: the stop flag ended the pass, or an earlier failure closed the
  // connection.
  std::vector<std::uint32_t> untried;
  // UIDs whose size is past what the reader takes whole: skipped without being fetched.
  std::vector<std::uint32_t> too_large;
  // Set when the store could not write at all (a full disk): the pass fetched nothing more, and
  // the run must end with this error rather than count its messages as failed one by one.
  std::optional<Error> store_failed;
};

enum class Stored { inserted, updated };
// The store's message ingest (the shell wires it to the store); one call per fetched message.
using IngestFn = std::function<Result<Stored>(ingest::IngestInput&&)>;
// The same for a whole body batch: one result per message, in order. When set, the run hands each
// batch to it instead of `ingest`, so that the store writes the batch in one transaction.
using IngestBatchFn = std::function<std::vector<Result<Stored>>(std::vector<ingest::IngestInput>&&)>;

// The login secret of an account for IMAP (password or XOAUTH2), given its id and address.
using LoginSecretFn = std::function<Result<imapclient::LoginSecret>(std::int64_t account_id, const std::string& email)>;

// Time limits of the run's own steps (connect, login, LIST and SELECT follow `imap`).
struct SyncTimeouts {
  Timeouts imap = default_timeouts();
  Millis reconnect_pause{700};
  Millis uid_search{60'000};
  Millis header_batch{90'000};  // once to issue the command, once more to read the answers
  Millis body_batch{120'000};   // the same for a body batch
  Millis logout{10'000};
};

struct SyncContext {
  const store::Store* store = nullptr;
  IngestFn ingest;
  IngestBatchFn ingest_batch;
  // With `ingest_batch`: the run writes each message's blob files on its parsing threads and
  // flushes a group's files at once, while the group before it is in the store.
  const blob::BlobStore* blobs = nullptr;
  LoginSecretFn login_secret;
  // Where `login_secret` runs (it may refresh a token over HTTPS): the blocking pool; none: in place.
  std::optional<asio::any_io_executor> blocking;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  SyncTimeouts timeouts;
  net::TrustOptions trust;  // tests: their own CA
  // Fetched body batches handed to the store together (one transaction, one flush of its
  // files), unless their raw messages reach store_group_bytes first; a short pass takes fewer at a
  // time, so that its fetching, parsing and storing still overlap. Each transaction rewrites
  // the index pages it touches: 200 messages at a time made the sync bench about a tenth faster
  // than 100; more would push its peak memory past the goal.
  std::size_t store_group_batches = 10;
  std::size_t store_group_bytes = 8 * 1024 * 1024;
  // What the body pass may hold at once across its stages, by the sizes the headers gave and then
  // by each message's real size as it arrives: a batch counts twice its bytes from before its
  // fetch until it is parsed (parsing needs about as much again), then what its parsed messages
  // hold until they are stored. A batch that alone needs more waits until nothing else is held,
  // so a mailbox of large letters holds one at a time; a message that turns out larger than
  // announced and does not fit ends its batch (see body_pipeline.h).
  std::size_t pipeline_bytes = 64 * 1024 * 1024;
};

inline constexpr std::size_t kHeaderBatch = 200;
inline constexpr std::size_t kBodyBatch = 20;
// Raw bytes of one body batch by the sizes the header pass reported.
inline constexpr std::uint64_t kBodyBatchBytes = 8 * 1024 * 1024;
// The largest message the IMAP reader takes (its literal limit); larger ones are never fetched.
inline constexpr std::uint64_t kMaxMessageBytes = 64 * 1024 * 1024;
// Runs in which a message may fail to arrive or be stored before it is skipped for good.
inline constexpr int kMaxFetchAttempts = 3;

}  // namespace wrenpost::sync
