#pragma once
// Command bodies: search, contact suggestions, storage figures, the chat rebuild and wiping all data.
#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

Answer search(const CommandContext& ctx, const SearchArgs& args);
Answer suggest_contacts(const CommandContext& ctx, const SuggestContactsArgs& args);
Answer storage_stats(const CommandContext& ctx, const NoArgs& args);
Answer rebuild_chats(const CommandContext& ctx, const NoArgs& args);
Answer wipe_all(const CommandContext& ctx, const NoArgs& args);

}  // namespace wrenpost::shell::commands
