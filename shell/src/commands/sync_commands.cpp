#include "commands/sync_commands.h"

namespace wrenpost::shell::commands {

asio::awaitable<Answer> sync_account(const CommandContext& ctx, SyncAccountArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> sync_inbox(const CommandContext& ctx, SyncAccountArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> sync_older(const CommandContext& ctx, SyncAccountArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> sync_all(const CommandContext& ctx, SyncAllArgs args) { co_return not_implemented(); }

}  // namespace wrenpost::shell::commands
