#include "sync/body_pipeline.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <thread>
#include <unordered_set>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "imapclient/uid_commands.h"
#include "mime/parse.h"
#include "sync/fetch_batches.h"
#include "sync/folder_roles.h"
#include "util/log.h"

namespace wrenpost::sync {

namespace {

constexpr std::string_view kTarget = "wrenpost_core::sync";
constexpr std::string_view kBodyItems = "(UID BODY.PEEK[])";

constexpr FetchWording kBodyWording{"таймаут UID FETCH тела {}", "таймаут чтения тела {}",
                                    "UID FETCH тела {} не удался", "тело письма не получено",
                                    "не удалось загрузить тела писем, спрашиваю по частям",
                                    "не удалось загрузить тела писем, продолжаю"};

// Parsing runs in lanes, each on a thread of its own: one per core left over by the connection
// and the store, 2 or 3. More lanes gained little speed in the sync bench but raised the peak
// memory, each thread's allocator keeping its own large buffers.
std::size_t parse_lanes() {
  std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 2, 2, 3);
}

// A body batch to the store: in one go when the context can, else message by message.
std::vector<Result<Stored>> store_messages(const SyncContext& context, std::vector<ingest::IngestInput>&& inputs) {
  if (context.ingest_batch) return context.ingest_batch(std::move(inputs));
  std::vector<Result<Stored>> out;
  out.reserve(inputs.size());
  for (ingest::IngestInput& input : inputs) {
    out.push_back(context.ingest ? context.ingest(std::move(input)) : Result<Stored>(Error("нет хранилища для писем")));
  }
  return out;
}

// A coroutine's parameters live in its frame: the work outlives the caller's temporaries.
asio::awaitable<void> run_on_worker(std::function<void()> work) {
  work();
  co_return;
}

// `work` on one of the pool's threads; resumes the caller on its own executor when done.
asio::awaitable<void> on(asio::thread_pool& pool, std::function<void()> work) {
  return asio::co_spawn(pool, run_on_worker(std::move(work)), asio::use_awaitable);
}

// A pass of few batches (a history window, a poll) is cut into at least this many groups, so that
// its stages overlap as a long pass's do: in one group it would be fetched, then parsed, then
// flushed and stored, each stage waiting for the whole of the one before.
constexpr std::size_t kMinGroupsPerPass = 4;

// What a parsed message holds until it is stored.
std::size_t held_by(const ingest::IngestInput& input) {
  const mime::ParsedMessage& m = input.message;
  std::size_t bytes = input.raw.size() + m.body_text.size() + (m.body_html ? m.body_html->size() : 0) +
                      (m.hidden.quote ? m.hidden.quote->size() : 0) + (m.hidden.signature ? m.hidden.signature->size() : 0);
  for (const mime::ParsedAttachment& a : m.attachments) bytes += a.data.size();
  return bytes;
}

}  // namespace

BodyPipeline::BodyPipeline(const SyncContext& context, std::unique_ptr<imapclient::ImapSession>& session,
                           const ReopenFolder& reopen, const store::AccountServers& account, const FolderTarget& folder,
                           std::vector<HeaderRecord>&& records, SyncStats& stats, const ProgressSender* progress,
                           std::size_t total, asio::any_io_executor connection, StoreOrder order)
    : context_(context), account_(account), folder_(folder), stats_(stats), progress_(progress), total_(total),
      narrowing_(session, reopen, folder.name, kBodyWording, AfterTimeout::skip_batch,
                 [this](imapclient::ImapSession& on, const std::vector<std::uint32_t>& uids, const std::string& set,
                        std::unordered_set<std::uint32_t>& answered) { return fetch_bodies(on, uids, set, answered); }),
      lanes_(parse_lanes()), parsers_(lanes_), flush_and_store_(2), to_parse_(connection), to_flush_(connection, 1),
      to_store_(connection, 1), room_freed_(connection) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> body_list;
  body_list.reserve(records.size());
  for (const auto& r : records) {
    if (r.size > kMaxMessageBytes) too_large_.push_back(r.uid);
    else body_list.emplace_back(r.uid, r.size);
  }
  if (order == StoreOrder::newest_first) std::sort(body_list.begin(), body_list.end());
  batches_ = body_batches(body_list, kBodyBatch, kBodyBatchBytes);
  if (order == StoreOrder::newest_first) std::reverse(batches_.begin(), batches_.end());
  const std::size_t per_group = (batches_.size() + kMinGroupsPerPass - 1) / kMinGroupsPerPass;
  group_batches_ = std::clamp<std::size_t>(per_group, 1, std::max<std::size_t>(context_.store_group_batches, 1));
  for (auto& r : records) records_.emplace(r.uid, std::move(r));
}

asio::awaitable<void> BodyPipeline::run(PassOutcome& outcome) {
  using namespace asio::experimental::awaitable_operators;
  co_await (fetch_stage() && parse_stage() && flush_stage() && store_stage());
  parsers_.join();
  flush_and_store_.join();
  const std::vector<std::uint32_t>& not_fetched = narrowing_.not_fetched();
  outcome.not_fetched.insert(outcome.not_fetched.end(), not_fetched.begin(), not_fetched.end());
  outcome.not_fetched.insert(outcome.not_fetched.end(), not_stored_.begin(), not_stored_.end());
  outcome.untried.insert(outcome.untried.end(), untried_.begin(), untried_.end());
  const std::vector<std::uint32_t>& untried = narrowing_.untried();
  outcome.untried.insert(outcome.untried.end(), untried.begin(), untried.end());
  outcome.too_large.insert(outcome.too_large.end(), too_large_.begin(), too_large_.end());
  std::lock_guard lock(halt_mutex_);
  if (halted_) outcome.store_failed = *halted_;
}

bool BodyPipeline::stop_asked() const {
  return stopped_ || halting_.load() || (context_.stop && context_.stop->load());
}

void BodyPipeline::halt(const Error& error) const {
  std::lock_guard lock(halt_mutex_);
  if (!halted_) halted_ = error;
  halting_.store(true);
}

asio::awaitable<bool> BodyPipeline::take_room(BodyGroup& group, std::size_t bytes, bool wait) {
  while (held_ > 0 && held_ + bytes > context_.pipeline_bytes) {
    if (!wait) co_return false;
    room_freed_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code cancelled;
    co_await room_freed_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
  }
  held_ += bytes;
  group.held += bytes;
  co_return true;
}

void BodyPipeline::recount(BodyGroup& group, std::size_t bytes) {
  held_ = held_ - group.held + bytes;
  if (bytes < group.held) room_freed_.cancel();
  group.held = bytes;
}

// A stop asked while groups are in the later stages ends the fetching before its next batch; the
// batches already fetched are still parsed and stored.
asio::awaitable<void> BodyPipeline::fetch_stage() {
  while (next_batch_ < batches_.size()) {
    if (stopped_) {
      for (; next_batch_ < batches_.size(); ++next_batch_)
        untried_.insert(untried_.end(), batches_[next_batch_].begin(), batches_[next_batch_].end());
      break;
    }
    std::optional<BodyGroup> group = co_await fetch_group();
    if (group) co_await to_parse_.async_send(asio::error_code(), std::move(group), asio::use_awaitable);
  }
  co_await to_parse_.async_send(asio::error_code(), std::nullopt, asio::use_awaitable);
}

asio::awaitable<std::optional<BodyGroup>> BodyPipeline::fetch_group() {
  BodyGroup received;
  std::size_t bytes = 0;
  for (std::size_t n = 0; n < group_batches_ && next_batch_ < batches_.size() && bytes < context_.store_group_bytes; ++n) {
    if (stop_asked()) {
      stopped_ = true;
      break;
    }
    const auto& batch = batches_[next_batch_];
    if (cannot_reopen_) {
      ++next_batch_;
      untried_.insert(untried_.end(), batch.begin(), batch.end());
      continue;
    }
    // A batch that does not fit beside the group's own ends it; the first one waits for room. A
    // message whose size was understated once waits until nothing else is held.
    std::uint64_t announced = 0;
    for (std::uint32_t uid : batch) announced += outsized_.count(uid) ? context_.pipeline_bytes : 2 * records_.at(uid).size;
    if (!co_await take_room(received, announced, received.batch_ends.empty())) break;
    ++next_batch_;
    fetching_ = &received;
    fetching_counted_ = announced;
    fetching_read_ = 0;
    Status done = co_await narrowing_.batch(batch);
    fetching_ = nullptr;
    std::vector<std::uint32_t> deferred = narrowing_.take_deferred();
    if (!done.ok()) {
      // No new connection for a failure that closed the old one: the rest waits for the next run.
      log::warn(kTarget, "тела писем не загружены, соединение не восстановлено",
                {{"folder", folder_.name}, {"error", done.error().display()}});
      cannot_reopen_ = true;
    }
    std::vector<std::pair<std::uint32_t, std::string>> part = std::move(arriving_);
    arriving_.clear();
    for (auto& message : part) {
      bytes += message.second.size();
      received.uids.push_back(message.first);
      received.fetched.push_back(std::move(message));
    }
    received.batch_ends.push_back(received.fetched.size());
    if (!deferred.empty()) {
      log::info(kTarget, "письмо больше объявленного размера, остальные по одному",
                {{"folder", folder_.name}, {"count", deferred.size()}});
      ask_again_alone(std::move(deferred));
      break;  // the group goes on with what it holds, so the room can empty
    }
  }
  // Counted by what arrived, which the sizes announced only foretold.
  recount(received, 2 * bytes);
  if (received.batch_ends.empty()) co_return std::nullopt;
  received.parsed.resize(received.fetched.size());
  received.parse_order.resize(received.fetched.size());
  std::iota(received.parse_order.begin(), received.parse_order.end(), std::size_t{0});
  std::stable_sort(received.parse_order.begin(), received.parse_order.end(), [&received](std::size_t a, std::size_t b) {
    return received.fetched[a].second.size() > received.fetched[b].second.size();
  });
  if (context_.blobs) {
    received.lane_blobs.resize(lanes_);
    received.message_lane.resize(received.fetched.size());
    received.blobs_begin.resize(received.fetched.size());
  }
  co_return std::optional<BodyGroup>(std::move(received));
}

bool BodyPipeline::admit_literal(std::size_t size) {
  if (!fetching_) return true;
  const std::size_t others = held_ - fetching_counted_;
  const std::size_t needed = 2 * (fetching_read_ + size);
  // A message alone is read whatever its size, as the plan would have had it.
  if ((others > 0 || fetching_read_ > 0) && others + needed > context_.pipeline_bytes) return false;
  fetching_read_ += size;
  if (needed > fetching_counted_) {
    held_ += needed - fetching_counted_;
    fetching_->held += needed - fetching_counted_;
    fetching_counted_ = needed;
  }
  return true;
}

void BodyPipeline::ask_again_alone(std::vector<std::uint32_t> deferred) {
  std::vector<std::vector<std::uint32_t>> alone;
  for (std::uint32_t uid : deferred) {
    outsized_.insert(uid);
    alone.push_back({uid});
  }
  batches_.insert(batches_.begin() + static_cast<std::ptrdiff_t>(next_batch_), alone.begin(), alone.end());
}

asio::awaitable<std::optional<imapclient::FetchFailure>> BodyPipeline::fetch_bodies(
    imapclient::ImapSession& session, const std::vector<std::uint32_t>& uids, const std::string& set,
    std::unordered_set<std::uint32_t>& answered) {
  const std::unordered_set<std::uint32_t> asked(uids.begin(), uids.end());
  session.gate_literals([this](std::size_t size) { return admit_literal(size); });
  auto failure = co_await imapclient::uid_fetch(
      session, set, std::string(kBodyItems), context_.timeouts.body_batch, context_.timeouts.body_batch,
      [this, &asked, &answered](imapclient::FetchData data) {
        // No body, NIL or an empty one is no message; answers for UIDs not asked are ignored.
        if (!data.uid || !data.body || data.body->empty() || !asked.count(*data.uid)) return;
        if (!answered.insert(*data.uid).second) return;
        arriving_.emplace_back(*data.uid, std::move(*data.body));
      });
  session.gate_literals({});
  co_return failure;
}

asio::awaitable<void> BodyPipeline::parse_stage() {
  Handoff& after_parse = context_.blobs ? to_flush_ : to_store_;
  while (std::optional<BodyGroup> group = co_await to_parse_.async_receive(asio::use_awaitable)) {
    std::atomic<std::size_t> next{0};
    co_await parse_in_lanes(*group, 0, next);
    group->fetched.clear();
    std::size_t parsed_bytes = 0;
    for (const auto& input : group->parsed)
      if (input) parsed_bytes += held_by(*input);
    recount(*group, parsed_bytes);
    co_await after_parse.async_send(asio::error_code(), std::move(group), asio::use_awaitable);
  }
  co_await after_parse.async_send(asio::error_code(), std::nullopt, asio::use_awaitable);
}

asio::awaitable<void> BodyPipeline::parse_in_lanes(BodyGroup& group, std::size_t first, std::atomic<std::size_t>& next) {
  using namespace asio::experimental::awaitable_operators;
  auto lane = [this, &group, &next, first] { parse_lane(group, first, next); };
  if (first + 1 >= lanes_) {
    co_await on(parsers_, lane);
  } else {
    co_await (on(parsers_, lane) && parse_in_lanes(group, first + 1, next));
  }
}

void BodyPipeline::parse_lane(BodyGroup& group, std::size_t lane, std::atomic<std::size_t>& next) const {
  for (std::size_t k = next++; k < group.parse_order.size(); k = next++) parse_one(group, group.parse_order[k], lane);
}

void BodyPipeline::parse_one(BodyGroup& group, std::size_t i, std::size_t lane) const {
  auto& [uid, raw] = group.fetched[i];
  auto record = records_.find(uid);
  bool seen = record != records_.end() && record->second.flags.has(imapclient::SystemFlag::seen);
  std::optional<std::string> internal_date = record != records_.end() ? record->second.internal_date : std::nullopt;
  auto parsed = mime::parse_message(raw, internal_date);
  if (!parsed.ok()) {
    log::warn(kTarget, "письмо не разобрано, пропуск", {{"uid", uid}, {"error", parsed.error().display()}});
    return;
  }
  ingest::IngestInput input;
  input.account_id = account_.id;
  input.mailbox_id = folder_.mailbox_id;
  input.uid = uid;
  input.uidvalidity = folder_.uidvalidity;
  input.own_email = account_.email;
  input.folder_role = folder_.role;
  input.raw = std::move(raw);
  input.message = std::move(parsed).value();
  input.is_read = seen || folder_.role == "sent";
  input.is_draft = folder_.role == "drafts";
  group.parsed[i] = std::move(input);
  if (context_.blobs) write_blobs(group, i, lane);
}

// Writes the message's blob files (not flushed yet) and lets their contents go: from here on the
// message holds only what its rows need.
void BodyPipeline::write_blobs(BodyGroup& group, std::size_t i, std::size_t lane) const {
  ingest::IngestInput& m = *group.parsed[i];
  std::vector<std::string_view> contents{m.raw};
  for (const mime::ParsedAttachment& a : m.message.attachments) contents.push_back(a.data);
  group.message_lane[i] = lane;
  group.blobs_begin[i] = group.lane_blobs[lane].size();
  group.lane_blobs[lane].append(context_.blobs->write_unflushed(contents));
  ingest::StoredBlobs stored;
  stored.raw.size = static_cast<std::int64_t>(m.raw.size());
  for (mime::ParsedAttachment& a : m.message.attachments) {
    stored.attachments.push_back({std::string(), static_cast<std::int64_t>(a.data.size())});
    std::string().swap(a.data);
  }
  std::string().swap(m.raw);
  m.stored_blobs = std::move(stored);
}

asio::awaitable<void> BodyPipeline::flush_stage() {
  if (!context_.blobs) co_return;
  while (std::optional<BodyGroup> group = co_await to_flush_.async_receive(asio::use_awaitable)) {
    co_await on(flush_and_store_, [this, &group] { flush_blobs(*group); });
    co_await to_store_.async_send(asio::error_code(), std::move(group), asio::use_awaitable);
  }
  co_await to_store_.async_send(asio::error_code(), std::nullopt, asio::use_awaitable);
}

// Each message gets its blob names; a message with a blob that could not be written or flushed
// is not stored.
void BodyPipeline::flush_blobs(BodyGroup& group) const {
  blob::BlobStore::Unflushed all;
  std::vector<std::size_t> lane_begin(lanes_);
  for (std::size_t lane = 0; lane < lanes_; ++lane) {
    lane_begin[lane] = all.size();
    all.append(std::move(group.lane_blobs[lane]));
  }
  context_.blobs->flush(all);
  const std::vector<Result<std::string>> names = all.results();
  for (std::size_t i = 0; i < group.parsed.size(); ++i) {
    if (!group.parsed[i]) continue;
    ingest::IngestInput& m = *group.parsed[i];
    const std::size_t first = lane_begin[group.message_lane[i]] + group.blobs_begin[i];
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
      log::error(kTarget, "ошибка сохранения письма", {{"uid", *m.uid}, {"error", failed->display()}});
      if (failed->is(ErrorKind::no_space)) halt(*failed);
      group.parsed[i].reset();
      // Its slot is now empty: the store stage counts it failed and keeps it below the cursor.
    }
  }
}

asio::awaitable<void> BodyPipeline::store_stage() {
  while (std::optional<BodyGroup> group = co_await to_store_.async_receive(asio::use_awaitable)) {
    co_await on(flush_and_store_, [this, &group] { store(*group); });
    recount(*group, 0);
  }
}

// The parsed messages go to the ingest in the order they were received, in one call; then they
// are counted and reported batch by batch.
void BodyPipeline::store(BodyGroup& group) {
  std::vector<ingest::IngestInput> inputs;
  inputs.reserve(group.parsed.size());
  std::vector<std::uint32_t> uids;
  uids.reserve(group.parsed.size());
  std::vector<std::size_t> input_of(group.parsed.size(), SIZE_MAX);  // message slot -> input
  for (std::size_t i = 0; i < group.parsed.size(); ++i) {
    auto& slot = group.parsed[i];
    if (!slot) continue;
    input_of[i] = inputs.size();
    uids.push_back(*slot->uid);
    inputs.push_back(std::move(*slot));
    slot.reset();
  }
  std::vector<Result<Stored>> results = store_messages(context_, std::move(inputs));
  std::size_t begin = 0;
  for (std::size_t end : group.batch_ends) {
    for (std::size_t i = begin; i < end; ++i) {
      if (input_of[i] == SIZE_MAX) {
        ++stats_.failed;
        not_stored_.push_back(group.uids[i]);
        continue;
      }
      const std::size_t k = input_of[i];
      const Result<Stored> stored = k < results.size() ? results[k] : Result<Stored>(Error("нет ответа хранилища"));
      if (!stored.ok()) {
        log::error(kTarget, "ошибка сохранения письма", {{"uid", uids[k]}, {"error", stored.error().display()}});
        if (stored.error().is(ErrorKind::no_space)) halt(stored.error());
        ++stats_.failed;
        not_stored_.push_back(uids[k]);
      } else if (*stored == Stored::inserted) {
        ++stats_.inserted;
      } else {
        ++stats_.updated;
      }
    }
    begin = end;
    if (progress_ && *progress_) {
      (*progress_)(SyncProgress{account_.id, SyncState::syncing, folder_phase(folder_.name), stats_.inserted, total_,
                                std::nullopt});
    }
  }
}

}  // namespace wrenpost::sync
