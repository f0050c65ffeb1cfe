#include "commands/search_storage_commands.h"

namespace wrenpost::shell::commands {

Answer search(const CommandContext& ctx, const SearchArgs& args) { return not_implemented(); }

Answer suggest_contacts(const CommandContext& ctx, const SuggestContactsArgs& args) { return not_implemented(); }

Answer storage_stats(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

Answer rebuild_chats(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

Answer wipe_all(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

}  // namespace wrenpost::shell::commands
