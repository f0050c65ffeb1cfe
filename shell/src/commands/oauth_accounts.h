#pragma once
// The browser sign-in commands: a sign-in alone (its token's details, nothing stored), and a
// mailbox connected through a sign-in (token, address, both logins checked, account stored).
#include <string>

#include <asio/awaitable.hpp>

#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

// `provider`: "gmail" or "yandex".
asio::awaitable<Answer> authorize(const CommandContext& ctx, std::string provider);
asio::awaitable<Answer> add_oauth_account(const CommandContext& ctx, AddOAuthAccountArgs args, std::string provider);

}  // namespace wrenpost::shell::commands
