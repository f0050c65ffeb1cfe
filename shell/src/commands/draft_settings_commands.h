#pragma once
// Command bodies: drafts, the user's settings and the AI provider presets.
#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

Answer save_draft(const CommandContext& ctx, const SaveDraftArgs& args);
Answer delete_draft(const CommandContext& ctx, const IdArgs& args);
Answer list_drafts(const CommandContext& ctx, const AccountFilterArgs& args);
Answer get_settings(const CommandContext& ctx, const NoArgs& args);
Answer save_settings(const CommandContext& ctx, const SaveSettingsArgs& args);
Answer list_ai_providers(const CommandContext& ctx, const NoArgs& args);

}  // namespace wrenpost::shell::commands
