#include "sync/fetch_and_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "imapclient/uid_commands.h"
#include "mime/parse.h"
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
};

Error fetch_error(const imapclient::FetchFailure& failure, std::string_view timeout_issue,
                  std::string_view timeout_read, std::string_view context, const std::string& set) {
  if (failure.timed_out) {
    return Error(fmt::format(fmt::runtime(failure.step == imapclient::FetchStep::issue ? timeout_issue : timeout_read),
                             set));
  }
  return failure.error.context(fmt::format(fmt::runtime(context), set));
}

bool is_seen(const std::vector<std::string>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const std::string& f) { return f.find("Seen") != std::string::npos; });
}

}  // namespace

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
  std::vector<HeaderRecord> records;
  for (const auto& batch : split_batches(uids, kHeaderBatch)) {
    std::string set = imapclient::uid_set(batch);
    auto failure = co_await imapclient::uid_fetch(
        session, set, std::string(kHeaderItems), context.timeouts.header_batch, context.timeouts.header_batch,
        [&records](imapclient::FetchData data) {
          if (!data.uid) return;
          HeaderRecord record{*data.uid, std::move(data.flags), std::nullopt};
          if (data.internal_date) record.internal_date = imapclient::internal_date_rfc3339(*data.internal_date);
          records.push_back(std::move(record));
        });
    if (failure) {
      co_return fetch_error(*failure, "таймаут UID FETCH заголовков {}", "таймаут чтения заголовков {}",
                            "UID FETCH заголовков {} не удался", set);
    }
  }
  PassOutcome outcome;
  outcome.headers = records.size();
  stats.headers += records.size();
  if (!options.fetch_bodies) co_return outcome;

  std::vector<std::uint32_t> body_list;
  body_list.reserve(records.size());
  for (const auto& r : records) body_list.push_back(r.uid);
  auto batches = split_batches(body_list, kBodyBatch);
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const auto& batch = batches[b];
    if (context.stop && context.stop->load()) {
      for (std::size_t rest = b; rest < batches.size(); ++rest) {
        outcome.not_fetched.insert(outcome.not_fetched.end(), batches[rest].begin(), batches[rest].end());
      }
      break;
    }
    std::string set = imapclient::uid_set(batch);
    std::vector<std::pair<std::uint32_t, std::string>> messages;
    auto failure = co_await imapclient::uid_fetch(
        session, set, std::string(kBodyItems), context.timeouts.body_batch, context.timeouts.body_batch,
        [&messages](imapclient::FetchData data) {
          if (data.uid && data.body) messages.emplace_back(*data.uid, std::move(*data.body));
        });
    if (failure) {
      Error error = fetch_error(*failure, "таймаут UID FETCH тела {}", "таймаут чтения тела {}",
                                "UID FETCH тела {} не удался", set);
      log::warn(kTarget, "не удалось загрузить тела писем, продолжаю", {{"error", error.display()}});
      outcome.not_fetched.insert(outcome.not_fetched.end(), batch.begin(), batch.end());
      // After a time-out or a broken stream the connection is closed: the later batches of
      // this pass cannot be fetched either, and stay below the cursor with this one.
      continue;
    }
    for (auto& [uid, raw] : messages) {
      auto record = std::find_if(records.begin(), records.end(), [uid = uid](const HeaderRecord& r) { return r.uid == uid; });
      bool seen = record != records.end() && is_seen(record->flags);
      std::optional<std::string> internal_date = record != records.end() ? record->internal_date : std::nullopt;
      auto parsed = mime::parse_message(raw, internal_date);
      if (!parsed.ok()) {
        log::warn(kTarget, "письмо не разобрано, пропуск", {{"uid", uid}, {"error", parsed.error().display()}});
        ++stats.failed;
        continue;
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
      auto stored = context.ingest ? context.ingest(std::move(input)) : Result<Stored>(Error("нет хранилища для писем"));
      if (!stored.ok()) {
        log::error(kTarget, "ошибка сохранения письма", {{"uid", uid}, {"error", stored.error().display()}});
        ++stats.failed;
      } else if (*stored == Stored::inserted) {
        ++stats.inserted;
      } else {
        ++stats.updated;
      }
    }
    if (progress && *progress) {
      (*progress)(SyncProgress{account.id, SyncState::syncing, "folder:" + folder.name, stats.inserted, uids.size(),
                               std::nullopt});
    }
  }
  std::sort(outcome.not_fetched.begin(), outcome.not_fetched.end());
  co_return outcome;
}

}  // namespace wrenpost::sync
