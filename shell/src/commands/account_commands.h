/*
 * The commands that reach servers are coroutines, while deletion answers synchronously; the Gmail
 * and Yandex pairs differ only in the provider name passed on.
 */
#pragma once
// Command bodies: adding, testing and deleting accounts, and the OAuth sign-ins.
#include <asio/awaitable.hpp>

#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

// Both logins must succeed before anything is stored.
asio::awaitable<Answer> add_account(const CommandContext& ctx, AddAccountArgs args);
// A refused login comes back inside the result record, not as an error.
asio::awaitable<Answer> test_account(const CommandContext& ctx, TestAccountArgs args);
Answer delete_account(const CommandContext& ctx, const IdArgs& args);
asio::awaitable<Answer> google_authorize(const CommandContext& ctx, NoArgs args);
asio::awaitable<Answer> yandex_authorize(const CommandContext& ctx, NoArgs args);
asio::awaitable<Answer> add_gmail_account(const CommandContext& ctx, AddOAuthAccountArgs args);
asio::awaitable<Answer> add_yandex_account(const CommandContext& ctx, AddOAuthAccountArgs args);

}  // namespace wrenpost::shell::commands
