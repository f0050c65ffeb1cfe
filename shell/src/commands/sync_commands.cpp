#include "commands/sync_commands.h"

#include "api/network.h"
#include "app/app_state.h"
#include "records/system_records.h"
#include "runtime/runtime.h"
#include "util/log.h"

namespace wrenpost::shell::commands {

namespace {

constexpr std::string_view kTarget = "wrenpost";

api::SyncOptions options_for(std::uint32_t limit) {
  api::SyncOptions options;
  options.limit = limit;
  options.fetch_bodies = true;
  return options;
}

// Each progress item becomes one "sync-progress" event, in the order the run sends them. The host
// queues the event for its window thread and returns at once, so the run never waits on the page;
// with no window yet the item is dropped, like any event that cannot be delivered.
api::ProgressSender progress_to_events(const HostSlot& hosts) {
  return [&hosts](api::SyncProgress item) {
    if (auto host = hosts.get()) host->emit_event("sync-progress", record_answer(item, records::write_sync_progress));
  };
}

asio::awaitable<Result<api::SyncStats>> run(const CommandContext& ctx, api::SyncOptions options, std::int64_t id,
                                            api::ProgressSender progress) {
  co_return co_await api::sync_account(ctx.state.core, std::move(options), id, std::move(progress),
                                       ctx.runtime.blocking().get_executor());
}

}  // namespace

asio::awaitable<Answer> sync_account(const CommandContext& ctx, SyncAccountArgs args) {
  auto stats = co_await run(ctx, options_for(args.limit), args.id, progress_to_events(ctx.hosts));
  if (!stats) co_return std::move(stats).error();
  co_return null_answer();
}

asio::awaitable<Answer> sync_inbox(const CommandContext& ctx, SyncAccountArgs args) {
  api::SyncOptions options = options_for(args.limit);
  options.folders = {"INBOX"};
  auto stats = co_await run(ctx, std::move(options), args.id, nullptr);
  if (!stats) co_return std::move(stats).error();
  co_return null_answer();
}

asio::awaitable<Answer> sync_older(const CommandContext& ctx, SyncAccountArgs args) {
  api::SyncOptions options = options_for(args.limit);
  options.older = true;
  auto stats = co_await run(ctx, std::move(options), args.id, nullptr);
  if (!stats) co_return std::move(stats).error();
  co_return count_answer(stats->inserted);
}

// Accounts one after another; a failed one is logged and the next one runs.
asio::awaitable<Answer> sync_all(const CommandContext& ctx, SyncAllArgs args) {
  auto accounts = ctx.core().list_accounts();
  if (!accounts) co_return std::move(accounts).error();
  for (const auto& account : *accounts) {
    auto stats = co_await run(ctx, options_for(args.limit), account.id, progress_to_events(ctx.hosts));
    if (!stats)
      log::warn(kTarget, "синхронизация аккаунта не удалась",
                {{"account", account.id}, {"error", stats.error().full_text()}});
  }
  co_return null_answer();
}

}  // namespace wrenpost::shell::commands
