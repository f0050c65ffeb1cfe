#include "commands/account_commands.h"

#include <fmt/format.h>

#include "api/network.h"
#include "app/idle_watchers.h"
#include "commands/oauth_accounts.h"
#include "records/account_records.h"
#include "util/mail_text.h"

namespace wrenpost::shell::commands {

namespace {

constexpr std::string_view kPartSeparator = " · ";
constexpr std::string_view kNoText = "ошибка подключения";

api::ConnectionTestOptions test_options(const CommandContext& ctx) {
  api::ConnectionTestOptions options;
  options.trust = ctx.core().trust();
  return options;
}

// "IMAP: …", "SMTP: …" or both joined; none when both servers accepted the login.
std::optional<std::string> failed_parts(const api::ConnectionTestResult& test) {
  std::string text;
  if (!test.imap_ok) text = fmt::format("IMAP: {}", test.imap_error.value_or(std::string(kNoText)));
  if (!test.smtp_ok) {
    if (!text.empty()) text += kPartSeparator;
    text += fmt::format("SMTP: {}", test.smtp_error.value_or(std::string(kNoText)));
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// The row and both secrets, or nothing at all: a row whose secret could not be stored goes again.
Result<std::int64_t> store_password_account(const api::Core& core, const api::AccountConfig& cfg,
                                            const std::string& password) {
  const std::string email = util::normalize_email(cfg.email);
  if (auto existing = WP_TRY(core.find_account_email(email)))
    return Error(fmt::format("ящик {} уже подключён", *existing));
  const std::int64_t id = WP_TRY(core.create_account(cfg));
  if (Status imap = core.set_secret(id, "imap", password); !imap) {
    (void)core.delete_account(id);
    return std::move(imap).error();
  }
  if (Status smtp = core.set_secret(id, "smtp", password); !smtp) {
    core.delete_account_secrets(id);
    (void)core.delete_account(id);
    return std::move(smtp).error();
  }
  return id;
}

}  // namespace

asio::awaitable<Answer> add_account(const CommandContext& ctx, AddAccountArgs args) {
  const api::ConnectionTestResult test =
      co_await api::test_connection(args.cfg.imap, args.cfg.smtp, args.password, test_options(ctx));
  if (auto failure = failed_parts(test)) co_return Error(std::move(*failure));
  // The store and the credential store may block (a keyring over D-Bus): not on a network thread.
  Result<std::int64_t> id = co_await on_blocking_pool(ctx.runtime, [&ctx, &args] {
    return store_password_account(ctx.core(), args.cfg, args.password);
  });
  if (!id) co_return std::move(id).error();
  start_idle_watcher(ctx, *id);
  co_return id_answer(*id);
}

asio::awaitable<Answer> test_account(const CommandContext& ctx, TestAccountArgs args) {
  const api::ConnectionTestResult test =
      co_await api::test_connection(std::move(args.imap), std::move(args.smtp), std::move(args.password),
                                    test_options(ctx));
  co_return record_answer(test, records::write_connection_test);
}

// The rows go first, then the secrets (the core does both): when the rows cannot go the account
// keeps its secrets and its watcher, whole. Then the watcher is told to stop (it ends at its next
// turn).
Answer delete_account(const CommandContext& ctx, const IdArgs& args) {
  WP_TRY(ctx.core().delete_account(args.id));
  stop_idle_watcher(ctx.state, args.id);
  return null_answer();
}

asio::awaitable<Answer> google_authorize(const CommandContext& ctx, NoArgs) { return authorize(ctx, "gmail"); }

asio::awaitable<Answer> yandex_authorize(const CommandContext& ctx, NoArgs) { return authorize(ctx, "yandex"); }

asio::awaitable<Answer> add_gmail_account(const CommandContext& ctx, AddOAuthAccountArgs args) {
  return add_oauth_account(ctx, std::move(args), "gmail");
}

asio::awaitable<Answer> add_yandex_account(const CommandContext& ctx, AddOAuthAccountArgs args) {
  return add_oauth_account(ctx, std::move(args), "yandex");
}

}  // namespace wrenpost::shell::commands
