/*
 * Thin bodies over the core: each makes one core call and wraps the result for the interface, with
 * errors passed on early. Wiping is the exception, since background work has to stop before the
 * data goes.
 */
#include "commands/search_storage_commands.h"

#include "app/app_state.h"
#include "records/mail_records.h"
#include "records/system_records.h"

namespace wrenpost::shell::commands {

Answer search(const CommandContext& ctx, const SearchArgs& args) {
  auto hits = WP_TRY(ctx.core().search(args.query, args.account_id, args.limit, args.offset));
  return list_answer(hits, records::write_search_hit);
}

Answer suggest_contacts(const CommandContext& ctx, const SuggestContactsArgs& args) {
  auto contacts = WP_TRY(ctx.core().suggest_contacts(args.prefix, args.limit));
  return list_answer(contacts, records::write_address);
}

Answer storage_stats(const CommandContext& ctx, const NoArgs&) {
  return record_answer(ctx.core().storage_stats(), records::write_storage_stats);
}

// Answers with the number the rebuild returns, in the same form as an id.
Answer rebuild_chats(const CommandContext& ctx, const NoArgs&) { return id_answer(WP_TRY(ctx.core().rebuild_chats())); }

Answer wipe_all(const CommandContext& ctx, const NoArgs&) {
  // A watcher left running would keep bringing in mail of an account that no longer exists.
  ctx.state.watchers.stop_all();
  // If the wipe fails, its error is returned with the watchers already stopped; they are not
  // started again here.
  WP_TRY(ctx.core().wipe_all());
  return null_answer();
}

}  // namespace wrenpost::shell::commands
