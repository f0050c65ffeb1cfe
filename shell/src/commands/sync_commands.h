#pragma once
// Command bodies: synchronising accounts with their servers, with progress events.
#include <asio/awaitable.hpp>

#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

asio::awaitable<Answer> sync_account(const CommandContext& ctx, SyncAccountArgs args);
asio::awaitable<Answer> sync_inbox(const CommandContext& ctx, SyncAccountArgs args);
asio::awaitable<Answer> sync_older(const CommandContext& ctx, SyncAccountArgs args);
asio::awaitable<Answer> sync_all(const CommandContext& ctx, SyncAllArgs args);

}  // namespace wrenpost::shell::commands
