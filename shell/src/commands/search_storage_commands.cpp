#include "commands/search_storage_commands.h"

#include "records/mail_records.h"

namespace wrenpost::shell::commands {

Answer search(const CommandContext& ctx, const SearchArgs& args) {
  auto hits = WP_TRY(ctx.core().search(args.query, args.account_id, args.limit, args.offset));
  return list_answer(hits, records::write_search_hit);
}

Answer suggest_contacts(const CommandContext& ctx, const SuggestContactsArgs& args) {
  auto contacts = WP_TRY(ctx.core().suggest_contacts(args.prefix, args.limit));
  return list_answer(contacts, records::write_address);
}

Answer storage_stats(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

Answer rebuild_chats(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

Answer wipe_all(const CommandContext& ctx, const NoArgs& args) { return not_implemented(); }

}  // namespace wrenpost::shell::commands
