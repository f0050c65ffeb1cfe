#include "sync/fetch_and_store.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "imapclient/uid_commands.h"
#include "mime/parse.h"
#include "sync/folder_roles.h"
#include "util/log.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::sync";
constexpr std::string_view kHeaderItems = "(UID RFC822.SIZE FLAGS INTERNALDATE BODY.PEEK[HEADER])";
constexpr std::string_view kBodyItems = "(UID BODY.PEEK[])";

struct HeaderRecord {
  std::uint32_t uid = 0;
  std::vector<std::string> flags;
  std::optional<std::string> internal_date;  // RFC 3339
  std::uint64_t size = 0;                    // RFC822.SIZE; 0 when the server sent none
};

// The UIDs of `asked` that are not in `got`, in the order asked.
std::vector<std::uint32_t> left_out(const std::vector<std::uint32_t>& asked, const std::unordered_set<std::uint32_t>& got) {
  std::vector<std::uint32_t> out;
  for (auto uid : asked) {
    if (!got.count(uid)) out.push_back(uid);
  }
  return out;
}

Error fetch_error(const imapclient::FetchFailure& failure, std::string_view timeout_issue,
                  std::string_view timeout_read, std::string_view context, const std::string& set) {
  if (failure.error.is(ErrorKind::timeout)) {
    return Error(ErrorKind::timeout, fmt::format(fmt::runtime(failure.step == imapclient::FetchStep::issue ? timeout_issue : timeout_read),
                             set));
  }
  return failure.error.context(fmt::format(fmt::runtime(context), set));
}

// A body batch to the store: in one go when the context can, else message by message.
std::vector<Result<Stored>> store_messages(const SyncContext& context, std::vector<MessageToStore>&& inputs) {
  if (context.ingest_batch) return context.ingest_batch(std::move(inputs));
  std::vector<Result<Stored>> out;
  out.reserve(inputs.size());
  for (MessageToStore& input : inputs) {
    out.push_back(context.ingest ? context.ingest(std::move(input)) : Result<Stored>(Error("нет хранилища для писем")));
  }
  return out;
}

bool is_seen(const std::vector<std::string>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const std::string& f) { return f.find("Seen") != std::string::npos; });
}

// Parsing runs in lanes, each on a thread of its own: one per core left over by the connection
// and the store, 2 or 3. More lanes gained little speed in the sync bench but raised the peak
// memory, each thread's allocator keeping its own large buffers.
std::size_t parse_lanes() {
  std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 2, 2, 3);
}

// Fetched body batches on their way to the store, several together so that the store takes them
// in one transaction and one flush of its files (a flush costs far more than a message's rows):
// the raw messages in the order received, where each batch ends among them, and after parsing one
// slot per message (empty when it could not be parsed).
struct BodyBatch {
  std::vector<std::pair<std::uint32_t, std::string>> fetched;
  std::vector<std::uint32_t> uids;  // of `fetched`, kept when the raw messages are let go
  std::vector<std::size_t> batch_ends;
  std::vector<std::optional<MessageToStore>> parsed;
  // The lanes take messages in this order, the largest first: a big message taken last would
  // leave the other lanes waiting for it.
  std::vector<std::size_t> parse_order;
  // With blobs written by the lanes: each lane's unflushed files, and for each message the lane
  // that wrote its blobs and where they (the raw message, then its attachments) begin among that
  // lane's.
  std::vector<blob::BlobStore::Unflushed> lane_blobs;
  std::vector<std::size_t> message_lane;
  std::vector<std::size_t> blobs_begin;
};

// A coroutine's parameters live in its frame: the work outlives the caller's temporaries.
asio::awaitable<void> run_on_worker(std::function<void()> work) {
  work();
  co_return;
}

// What the body pass needs to turn a fetched message into the ingest's input.
struct BodyPass {
  const SyncContext& context;
  const store::AccountServers& account;
  const FolderTarget& folder;
  std::unordered_map<std::uint32_t, HeaderRecord> records;  // the first record of each UID
  SyncStats& stats;
  const ProgressSender* progress;
  std::size_t total;
  // UIDs fetched but not stored (unparsable, a blob or the store failed): the cursor stays below.
  std::vector<std::uint32_t>& not_stored;

  // Takes the group's next message until none is left; lanes share no slot.
  void parse_lane(BodyBatch& batch, std::size_t lane, std::atomic<std::size_t>& next) const {
    for (std::size_t k = next++; k < batch.parse_order.size(); k = next++) parse_one(batch, batch.parse_order[k], lane);
  }

  void parse_one(BodyBatch& batch, std::size_t i, std::size_t lane) const {
    auto& [uid, raw] = batch.fetched[i];
    auto record = records.find(uid);
    bool seen = record != records.end() && is_seen(record->second.flags);
    std::optional<std::string> internal_date = record != records.end() ? record->second.internal_date : std::nullopt;
    auto parsed = mime::parse_message(raw, internal_date);
    if (!parsed.ok()) {
      log::warn(kTarget, "письмо не разобрано, пропуск", {{"uid", uid}, {"error", parsed.error().display()}});
      return;
    }
    MessageToStore input;
    input.account_id = account.id;
    input.mailbox_id = folder.mailbox_id;
    input.uid = uid;
    input.uidvalidity = folder.uidvalidity;
    input.own_email = account.email;
    input.folder_role = folder.role;
    input.raw = std::move(raw);
    input.message = std::move(parsed).value();
    input.is_read = seen || folder.role == "sent";
    input.is_draft = folder.role == "drafts";
    batch.parsed[i] = std::move(input);
    if (context.blobs) write_blobs(batch, i, lane);
  }

  // Writes the message's blob files (not flushed yet) and lets their contents go: from here on
  // the message holds only what its rows need.
  void write_blobs(BodyBatch& batch, std::size_t i, std::size_t lane) const {
    MessageToStore& m = *batch.parsed[i];
    std::vector<std::string_view> contents{m.raw};
    for (const mime::ParsedAttachment& a : m.message.attachments) contents.push_back(a.data);
    batch.message_lane[i] = lane;
    batch.blobs_begin[i] = batch.lane_blobs[lane].size();
    batch.lane_blobs[lane].append(context.blobs->write_unflushed(contents));
    ingest::StoredBlobs stored;
    stored.raw.size = static_cast<std::int64_t>(m.raw.size());
    for (mime::ParsedAttachment& a : m.message.attachments) {
      stored.attachments.push_back({std::string(), static_cast<std::int64_t>(a.data.size())});
      std::string().swap(a.data);
    }
    std::string().swap(m.raw);
    m.stored_blobs = std::move(stored);
  }

  // Flushes the group's blob files at once and gives each message its blob names; a message with
  // a blob that could not be written or flushed is not stored.
  void flush_blobs(BodyBatch& batch, std::size_t lanes) const {
    blob::BlobStore::Unflushed all;
    std::vector<std::size_t> lane_begin(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      lane_begin[lane] = all.size();
      all.append(std::move(batch.lane_blobs[lane]));
    }
    context.blobs->flush(all);
    const std::vector<Result<std::string>> names = all.results();
    for (std::size_t i = 0; i < batch.parsed.size(); ++i) {
      if (!batch.parsed[i]) continue;
      MessageToStore& m = *batch.parsed[i];
      const std::size_t first = lane_begin[batch.message_lane[i]] + batch.blobs_begin[i];
      std::optional<Error> failed;
      auto take = [&](std::size_t k, ingest::StoredBlobs::Blob& blob) {
        const Result<std::string>& name = names[first + k];
        if (name.ok()) {
          blob.name = *name;
        } else if (!failed) {
          failed = name.error();
        }
      };
      take(0, m.stored_blobs->raw);
      for (std::size_t k = 0; k < m.stored_blobs->attachments.size(); ++k) take(k + 1, m.stored_blobs->attachments[k]);
      if (failed) {
        log::error(kTarget, "ошибка сохранения письма", {{"uid", m.uid}, {"error", failed->display()}});
        batch.parsed[i].reset();
        // Its slot is now empty: the store stage counts it failed and keeps it below the cursor.
      }
    }
  }

  // Hands the parsed messages to the ingest in the order they were received, in one call, then
  // counts and reports batch by batch.
  void store(BodyBatch& batch) const {
    std::vector<MessageToStore> inputs;
    inputs.reserve(batch.parsed.size());
    std::vector<std::uint32_t> uids;
    uids.reserve(batch.parsed.size());
    std::vector<std::size_t> input_of(batch.parsed.size(), SIZE_MAX);  // message slot -> input
    for (std::size_t i = 0; i < batch.parsed.size(); ++i) {
      auto& slot = batch.parsed[i];
      if (!slot) continue;
      input_of[i] = inputs.size();
      uids.push_back(slot->uid);
      inputs.push_back(std::move(*slot));
      slot.reset();
    }
    std::vector<Result<Stored>> results = store_messages(context, std::move(inputs));
    std::size_t begin = 0;
    for (std::size_t end : batch.batch_ends) {
      for (std::size_t i = begin; i < end; ++i) {
        if (input_of[i] == SIZE_MAX) {
          ++stats.failed;
          not_stored.push_back(batch.uids[i]);
          continue;
        }
        const std::size_t k = input_of[i];
        const Result<Stored> stored = k < results.size() ? results[k] : Result<Stored>(Error("нет ответа хранилища"));
        if (!stored.ok()) {
          log::error(kTarget, "ошибка сохранения письма", {{"uid", uids[k]}, {"error", stored.error().display()}});
          ++stats.failed;
          not_stored.push_back(uids[k]);
        } else if (*stored == Stored::inserted) {
          ++stats.inserted;
        } else {
          ++stats.updated;
        }
      }
      begin = end;
      if (progress && *progress) {
        (*progress)(SyncProgress{account.id, SyncState::syncing, folder_phase(folder.name), stats.inserted, total,
                                 std::nullopt});
      }
    }
  }
};

}  // namespace

std::vector<std::vector<std::uint32_t>> body_batches(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& sizes,
                                                     std::size_t count, std::uint64_t bytes) {
  std::vector<std::vector<std::uint32_t>> out;
  std::uint64_t in_last = 0;
  for (const auto& [uid, size] : sizes) {
    if (out.empty() || out.back().size() >= count || (!out.back().empty() && in_last + size > bytes)) {
      out.emplace_back();
      in_last = 0;
    }
    out.back().push_back(uid);
    in_last += size;
  }
  return out;
}

std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<std::uint32_t>& values, std::size_t size) {
  std::vector<std::vector<std::uint32_t>> out;
  for (std::size_t i = 0; i < values.size(); i += size) {
    out.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i),
                     values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), i + size)));
  }
  return out;
}

asio::awaitable<Result<PassOutcome>> fetch_and_store(const SyncContext& context, imapclient::ImapSession& session,
                                                     const store::AccountServers& account, const FolderTarget& folder,
                                                     const std::vector<std::uint32_t>& uids, const SyncOptions& options,
                                                     SyncStats& stats, const ProgressSender* progress) {
  using namespace asio::experimental::awaitable_operators;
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

  // Batches of at most kBodyBatch messages and kBodyBatchBytes by the sizes the headers gave (a
  // larger message alone), so a mailbox of large letters never holds many of them at once. A
  // message the reader would refuse whole is not fetched at all.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> body_list;
  body_list.reserve(records.size());
  for (const auto& r : records) {
    if (r.size > kMaxMessageBytes) outcome.too_large.push_back(r.uid);
    else body_list.emplace_back(r.uid, r.size);
  }
  const auto batches = body_batches(body_list, kBodyBatch, kBodyBatchBytes);

  std::vector<std::uint32_t> not_stored;
  BodyPass pass{context, account, folder, {}, stats, progress, uids.size(), not_stored};
  for (auto& r : records) pass.records.emplace(r.uid, std::move(r));
  records.clear();

  // Four stages, each at its own pace: groups of batches are fetched (on this connection, one
  // command at a time), parsed in the lanes, which also write their blob files, their files
  // flushed, and stored. The fetched group is handed on only when the parsing takes it, so only
  // it and the one being parsed hold raw messages; past the parsing a message holds what its rows
  // need, and one such group may wait before the flush and one before the store, to even out
  // groups that are quick in one stage and slow in the next. Without blob writing there is no
  // flush stage.
  const std::size_t lanes = parse_lanes();
  // Parsing has threads of its own: the allocator keeps a thread's freed memory for that thread,
  // and parsing frees far more than flushing or storing, so fewer threads holding such leftovers
  // means a smaller peak.
  asio::thread_pool parsers(lanes);
  asio::thread_pool flush_and_store(2);
  auto on = [](asio::thread_pool& pool, std::function<void()> work) {
    return asio::co_spawn(pool, run_on_worker(std::move(work)), asio::use_awaitable);
  };
  using Handoff = asio::experimental::channel<void(asio::error_code, std::optional<BodyBatch>)>;
  const auto executor = co_await asio::this_coro::executor;
  Handoff to_parse(executor), to_flush(executor, 1), to_store(executor, 1);
  Handoff& after_parse = context.blobs ? to_flush : to_store;
  bool stopped = false;

  std::size_t next_batch = 0;
  // Fetches the next group of batches; the stop flag is read before each batch.
  auto fetch = [&]() -> asio::awaitable<std::optional<BodyBatch>> {
    BodyBatch received;
    std::size_t bytes = 0;
    const std::size_t group = std::max<std::size_t>(context.store_group_batches, 1);
    for (std::size_t n = 0; n < group && next_batch < batches.size() && bytes < context.store_group_bytes; ++n) {
      if (stopped || (context.stop && context.stop->load())) {
        stopped = true;
        break;
      }
      const auto& batch = batches[next_batch++];
      if (!session.is_open()) {
        outcome.untried.insert(outcome.untried.end(), batch.begin(), batch.end());
        continue;
      }
      std::string set = imapclient::uid_set(batch);
      std::vector<std::pair<std::uint32_t, std::string>> part;
      const std::unordered_set<std::uint32_t> asked(batch.begin(), batch.end());
      std::unordered_set<std::uint32_t> delivered;
      auto failure = co_await imapclient::uid_fetch(
          session, set, std::string(kBodyItems), context.timeouts.body_batch, context.timeouts.body_batch,
          [&part, &asked, &delivered](imapclient::FetchData data) {
            // No body, NIL or an empty one is no message; answers for UIDs not asked are ignored.
            if (!data.uid || !data.body || data.body->empty() || !asked.count(*data.uid)) return;
            if (!delivered.insert(*data.uid).second) return;
            part.emplace_back(*data.uid, std::move(*data.body));
          });
      if (failure) {
        Error error = fetch_error(*failure, "таймаут UID FETCH тела {}", "таймаут чтения тела {}",
                                  "UID FETCH тела {} не удался", set);
        log::warn(kTarget, "не удалось загрузить тела писем, продолжаю", {{"error", error.display()}});
        outcome.not_fetched.insert(outcome.not_fetched.end(), batch.begin(), batch.end());
        // After a time-out or a broken stream the connection is closed: the later batches of
        // this pass cannot be fetched either, and stay below the cursor with this one.
        break;
      }
      auto missing = left_out(batch, delivered);
      if (!missing.empty()) {
        log::warn(kTarget, "сервер не отдал письма, оставляю на следующий раз",
                  {{"folder", folder.name}, {"count", missing.size()}, {"first", missing.front()}});
        outcome.not_fetched.insert(outcome.not_fetched.end(), missing.begin(), missing.end());
      }
      for (auto& message : part) {
        bytes += message.second.size();
        received.uids.push_back(message.first);
        received.fetched.push_back(std::move(message));
      }
      received.batch_ends.push_back(received.fetched.size());
    }
    if (received.batch_ends.empty()) co_return std::nullopt;
    received.parsed.resize(received.fetched.size());
    received.parse_order.resize(received.fetched.size());
    std::iota(received.parse_order.begin(), received.parse_order.end(), std::size_t{0});
    std::stable_sort(received.parse_order.begin(), received.parse_order.end(), [&received](std::size_t a, std::size_t b) {
      return received.fetched[a].second.size() > received.fetched[b].second.size();
    });
    if (context.blobs) {
      received.lane_blobs.resize(lanes);
      received.message_lane.resize(received.fetched.size());
      received.blobs_begin.resize(received.fetched.size());
    }
    co_return std::optional<BodyBatch>(std::move(received));
  };
  // Lane `first` and every later one, all at once, taking the messages from `next`.
  std::function<asio::awaitable<void>(BodyBatch&, std::size_t, std::atomic<std::size_t>&)> parse_from_lane;
  parse_from_lane = [&](BodyBatch& batch, std::size_t first, std::atomic<std::size_t>& next) -> asio::awaitable<void> {
    auto lane = [&batch, &pass, &next, first] { pass.parse_lane(batch, first, next); };
    if (first + 1 >= lanes) {
      co_await on(parsers, lane);
    } else {
      co_await (on(parsers, lane) && parse_from_lane(batch, first + 1, next));
    }
  };
  // Every stage passes the end on (an empty group) once its input has ended.
  auto hand_on = [](Handoff& next, std::optional<BodyBatch> group) {
    return next.async_send(asio::error_code(), std::move(group), asio::use_awaitable);
  };
  auto take = [](Handoff& from) { return from.async_receive(asio::use_awaitable); };

  // A stop asked while groups are in the later stages ends the fetching before its next batch;
  // the batches already fetched are still parsed and stored.
  auto fetcher = [&]() -> asio::awaitable<void> {
    while (next_batch < batches.size()) {
      if (stopped) {
        for (; next_batch < batches.size(); ++next_batch)
          outcome.untried.insert(outcome.untried.end(), batches[next_batch].begin(), batches[next_batch].end());
        break;
      }
      std::optional<BodyBatch> group = co_await fetch();
      if (group) co_await hand_on(to_parse, std::move(group));
    }
    co_await hand_on(to_parse, std::nullopt);
  };
  auto parser = [&]() -> asio::awaitable<void> {
    while (std::optional<BodyBatch> group = co_await take(to_parse)) {
      std::atomic<std::size_t> next{0};
      co_await parse_from_lane(*group, 0, next);
      group->fetched.clear();
      co_await hand_on(after_parse, std::move(group));
    }
    co_await hand_on(after_parse, std::nullopt);
  };
  auto flusher = [&]() -> asio::awaitable<void> {
    if (!context.blobs) co_return;
    while (std::optional<BodyBatch> group = co_await take(to_flush)) {
      co_await on(flush_and_store, [&] { pass.flush_blobs(*group, lanes); });
      co_await hand_on(to_store, std::move(group));
    }
    co_await hand_on(to_store, std::nullopt);
  };
  auto storer = [&]() -> asio::awaitable<void> {
    while (std::optional<BodyBatch> group = co_await take(to_store)) {
      co_await on(flush_and_store, [&] { pass.store(*group); });
    }
  };
  co_await (fetcher() && parser() && flusher() && storer());
  parsers.join();
  flush_and_store.join();
  outcome.not_fetched.insert(outcome.not_fetched.end(), not_stored.begin(), not_stored.end());
  std::sort(outcome.not_fetched.begin(), outcome.not_fetched.end());
  std::sort(outcome.untried.begin(), outcome.untried.end());
  co_return outcome;
}

}  // namespace wrenpost::sync
