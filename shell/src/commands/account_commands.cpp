#include "commands/account_commands.h"

namespace wrenpost::shell::commands {

asio::awaitable<Answer> add_account(const CommandContext& ctx, AddAccountArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> test_account(const CommandContext& ctx, TestAccountArgs args) { co_return not_implemented(); }

Answer delete_account(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

asio::awaitable<Answer> google_authorize(const CommandContext& ctx, NoArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> yandex_authorize(const CommandContext& ctx, NoArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> add_gmail_account(const CommandContext& ctx, AddOAuthAccountArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> add_yandex_account(const CommandContext& ctx, AddOAuthAccountArgs args) { co_return not_implemented(); }

}  // namespace wrenpost::shell::commands
