#include "commands/draft_settings_commands.h"

namespace wrenpost::shell::commands {

Answer save_draft(const CommandContext& ctx, const SaveDraftArgs& args) { return not_implemented(); }

Answer delete_draft(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

Answer list_drafts(const CommandContext& ctx, const AccountFilterArgs& args) { return not_implemented(); }

Answer get_settings(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

Answer save_settings(const CommandContext& ctx, const SaveSettingsArgs& args) { return not_implemented(); }

Answer list_ai_providers(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

}  // namespace wrenpost::shell::commands
