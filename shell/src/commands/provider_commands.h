#pragma once
// Command bodies: the account list and the mail-provider table, read only.
#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

Answer list_accounts(const CommandContext& ctx, const NoArgs& args);
Answer list_providers(const CommandContext& ctx, const NoArgs& args);
Answer detect_provider(const CommandContext& ctx, const DetectProviderArgs& args);

}  // namespace wrenpost::shell::commands
