#include "commands/system_commands.h"

namespace wrenpost::shell::commands {

asio::awaitable<Answer> open_external(const CommandContext& ctx, OpenExternalArgs args) { co_return not_implemented(); }

Answer notify(const CommandContext& ctx, const NotifyArgs& args) { return not_implemented(); }

Answer set_badge(const CommandContext& ctx, const SetBadgeArgs& args) { return not_implemented(); }

}  // namespace wrenpost::shell::commands
