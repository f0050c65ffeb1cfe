/*
 * The account list comes from the core and can fail, while the two provider commands use neither
 * the context nor the store and answer straight from the api's provider functions.
 */
#include "commands/provider_commands.h"

#include "records/account_records.h"

namespace wrenpost::shell::commands {

Answer list_accounts(const CommandContext& ctx, const NoArgs&) {
  auto accounts = WP_TRY(ctx.core().list_accounts());
  return list_answer(accounts, records::write_account);
}

Answer list_providers(const CommandContext&, const NoArgs&) {
  return list_answer(api::providers(), records::write_mail_provider);
}

Answer detect_provider(const CommandContext&, const DetectProviderArgs& args) {
  return record_answer(api::detect_provider(args.email), records::write_mail_provider);
}

}  // namespace wrenpost::shell::commands
