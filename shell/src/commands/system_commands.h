#pragma once
// Command bodies: the desktop's opener, notifications and unread badge.
#include <asio/awaitable.hpp>

#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

asio::awaitable<Answer> open_external(const CommandContext& ctx, OpenExternalArgs args);
Answer notify(const CommandContext& ctx, const NotifyArgs& args);
Answer set_badge(const CommandContext& ctx, const SetBadgeArgs& args);

}  // namespace wrenpost::shell::commands
