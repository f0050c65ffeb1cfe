/*
 * Runs the browser sign-in and, for a new mailbox, everything up to a stored account. The steps
 * build on each other: the token gives access to the address, the address completes the server
 * settings, and both logins must succeed before anything is stored. Network steps are awaited,
 * while the address lookup and the store work go to the blocking pool. The connecting coroutine
 * keeps running out of time apart from failing, and the command turns each into its own error
 * text.
 */
#include "commands/oauth_accounts.h"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "api/connection_test.h"
#include "api/network.h"
#include "app/idle_watchers.h"
#include "records/account_records.h"
#include "runtime/completion.h"
#include "util/log.h"
#include "util/mail_text.h"

namespace wrenpost::shell::commands {

namespace {

constexpr std::string_view kShellTarget = "wrenpost";
constexpr std::string_view kCoreTarget = "wrenpost_core::api";

struct ProviderTexts {
  std::string_view log_name;
  std::string_view no_client;
  std::string_view no_refresh;
  std::string_view timed_out;
};

// A provider other than "gmail" gets the Yandex texts. They are static, so the reference stays
// valid while a coroutine that holds it is suspended.
const ProviderTexts& texts_of(std::string_view provider) {
  static const ProviderTexts gmail{
      "Gmail",
      // The same text google_authorize gives: without a client the browser would only wait in vain.
      "OAuth-клиент gmail не собран в приложении",
      "Google не выдал refresh_token: доступ будет потерян через час. Отзовите доступ приложения в аккаунте "
      "Google и войдите заново.",
      "вход через Google не завершился за 7 минут — попробуйте снова"};
  static const ProviderTexts yandex{
      "Яндекс", "OAuth-клиент Яндекса не собран в приложении (config::YANDEX_CLIENT_ID)",
      "Яндекс не выдал долгосрочный токен: доступ будет потерян. Отзовите доступ приложения в Яндекс ID и войдите "
      "заново.",
      "вход через Яндекс не завершился за 7 минут — попробуйте снова"};
  return provider == "gmail" ? gmail : yandex;
}

// The provider's fixed servers, implicit TLS, logging in as the mailbox address.
std::pair<api::ServerConfig, api::ServerConfig> servers_of(const CommandContext& ctx, std::string_view provider,
                                                           const std::string& address) {
  std::pair<api::ServerConfig, api::ServerConfig> servers;
  // A servers function set in the state replaces the table entirely; the username is filled in
  // afterwards for both sources.
  if (ctx.state.oauth_accounts.servers) {
    servers = ctx.state.oauth_accounts.servers(provider);
  } else {
    for (const auto& row : api::providers())
      if (row.id == provider) {
        servers.first = {row.imap_host, 993, api::Security::tls, ""};
        servers.second = {row.smtp_host, 465, api::Security::tls, ""};
      }
  }
  servers.first.username = address;
  servers.second.username = address;
  return servers;
}

api::ConnectionTestOptions login_options(const CommandContext& ctx) {
  api::ConnectionTestOptions options;
  options.trust = ctx.core().trust();
  return options;
}

// The account row and its grant, or neither: a grant that cannot be stored takes the row (and any
// secret already written) with it.
Result<std::int64_t> store_account(const api::Core& core, const api::AccountConfig& config,
                                   const api::OAuthToken& token) {
  const std::int64_t id = WP_TRY(core.create_account(config));
  if (Status stored = core.store_oauth_token(id, config.email, config.provider, token); !stored) {
    // The caller gets the error that stopped the storing; the outcome of this clean-up is not
    // reported.
    core.delete_account_secrets(id);
    (void)core.delete_account(id);
    return std::move(stored).error();
  }
  return id;
}

// The flow up to a stored account; none in place of an answer means the time limit ran out.
asio::awaitable<std::optional<Result<std::int64_t>>> connect(const CommandContext& ctx, AddOAuthAccountArgs args,
                                                             std::string provider) {
  using Outcome = std::optional<Result<std::int64_t>>;
  const ProviderTexts& texts = texts_of(provider);
  // The command's own strand: the flow and its time limits never run on two threads at once.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  // One deadline covers the sign-in and both login checks, so time spent in the browser shortens
  // what is left for them: with a limit of 7 minutes and 6 spent signing in, IMAP and SMTP share
  // the last one. The address lookup and the final storing are not cut off by it, but the time the
  // lookup takes still counts.
  const auto deadline = std::chrono::steady_clock::now() + ctx.state.oauth_accounts.connect_limit;
  if (!ctx.core().oauth_provider(provider)) co_return Outcome(Error(std::string(texts.no_client)));

  auto token = co_await within_deadline(
      executor, deadline, api::run_oauth_authorize(ctx.state.core, provider, ctx.runtime.blocking().get_executor()));
  // Two layers: an empty outer value means the deadline passed, an error inside means the sign-in
  // itself failed. The login checks below are read the same way.
  if (!token) co_return Outcome();
  if (!*token) co_return Outcome(std::move(*token).error());
  // Refused before the address and the servers are touched, so such a sign-in leaves no account
  // behind.
  if (!(*token)->refresh_token) co_return Outcome(Error(std::string(texts.no_refresh)));

  std::string address = util::normalize_email(args.email);
  // An address given by the user wins; only when it normalizes to nothing is the provider asked,
  // using the new token.
  if (address.empty()) {
    // The lambda may capture locals by reference because the coroutine is suspended, with its
    // frame alive, until the call returns.
    auto reported = co_await on_blocking_pool(ctx.runtime, [&ctx, &provider, &token] {
      return ctx.core().fetch_mailbox_address(provider, **token);
    });
    if (!reported) co_return Outcome(std::move(reported).error());
    address = std::move(*reported);
  }
  log::info(kCoreTarget, fmt::format("OAuth {}: токен получен, адрес определён", texts.log_name), {{"email", address}});
  auto [imap, smtp] = servers_of(ctx, provider, address);
  log::info(kCoreTarget, fmt::format("OAuth {}: проверяю IMAP и SMTP", texts.log_name));

  const std::string access = (*token)->access_token;
  auto imap_ok = co_await within_deadline(executor, deadline,
                                          api::check_imap_oauth_login(imap, address, access, login_options(ctx)));
  if (!imap_ok) co_return Outcome();
  if (!*imap_ok) co_return Outcome(std::move(*imap_ok).error());
  auto smtp_ok = co_await within_deadline(executor, deadline, api::check_smtp_oauth_login(smtp, access, login_options(ctx)));
  if (!smtp_ok) co_return Outcome();
  if (!*smtp_ok) co_return Outcome(std::move(*smtp_ok).error());

  // The server settings are moved only here, after both checks have used them. Storing comes last,
  // so a failed login needs no clean-up.
  api::AccountConfig config{args.display_name, address, args.from_name, provider, std::move(imap), std::move(smtp)};
  co_return Outcome(co_await on_blocking_pool(ctx.runtime, [&ctx, &config, &token] {
    return store_account(ctx.core(), config, **token);
  }));
}

}  // namespace

// Unlike connecting a mailbox, this sets no deadline of its own around the sign-in.
asio::awaitable<Answer> authorize(const CommandContext& ctx, std::string provider) {
  auto token = co_await api::run_oauth_authorize(ctx.state.core, provider, ctx.runtime.blocking().get_executor());
  if (!token) co_return std::move(token).error();
  co_return record_answer(*token, records::write_authorize_result);
}

// The provider is copied into the connecting step because the error text and the log entry still
// need it afterwards.
asio::awaitable<Answer> add_oauth_account(const CommandContext& ctx, AddOAuthAccountArgs args, std::string provider) {
  auto outcome = co_await connect(ctx, std::move(args), provider);
  // Running out of time is answered without a log entry; other failures are logged with their full
  // text below.
  if (!outcome) co_return Error(std::string(texts_of(provider).timed_out));
  if (!*outcome) {
    log::warn(kShellTarget, "OAuth: вход не удался", {{"provider", provider}, {"error", outcome->error().full_text()}});
    co_return std::move(*outcome).error();
  }
  // Reached only with a stored account, whose id the watcher needs.
  start_idle_watcher(ctx, **outcome);
  co_return id_answer(**outcome);
}

}  // namespace wrenpost::shell::commands
