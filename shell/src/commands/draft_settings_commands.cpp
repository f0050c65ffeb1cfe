#include "commands/draft_settings_commands.h"

#include "records/mail_records.h"
#include "records/system_records.h"

namespace wrenpost::shell::commands {

// A faulty draft is answered with the reader's message alone, before anything is stored.
Answer save_draft(const CommandContext& ctx, const SaveDraftArgs& args) {
  auto draft = WP_TRY(records::read_draft_input(args.draft));
  return id_answer(WP_TRY(ctx.core().save_draft(args.id, draft)));
}

Answer delete_draft(const CommandContext& ctx, const IdArgs& args) {
  WP_TRY(ctx.core().delete_draft(args.id));
  return null_answer();
}

Answer list_drafts(const CommandContext& ctx, const AccountFilterArgs& args) {
  auto drafts = WP_TRY(ctx.core().list_drafts(args.account_id));
  return list_answer(drafts, records::write_draft);
}

Answer get_settings(const CommandContext& ctx, const NoArgs&) {
  auto settings = WP_TRY(ctx.core().get_settings());
  return record_answer(settings, records::write_settings);
}

// The record replaces the stored one whole: keys the caller left out are back at their defaults.
Answer save_settings(const CommandContext& ctx, const SaveSettingsArgs& args) {
  WP_TRY(ctx.core().save_settings(args.settings));
  return null_answer();
}

Answer list_ai_providers(const CommandContext&, const NoArgs&) {
  return list_answer(api::list_ai_providers(), records::write_ai_provider);
}

}  // namespace wrenpost::shell::commands
