/*
 * Joins the core to the sync, IDLE, sign-in and SMTP modules. Work that outlasts the call is
 * written as coroutines that take the core as a shared pointer by value, so their frames keep it
 * alive. The core supplies what the modules need: the sync context, account logins and trust
 * options. Watchers are registered in the caller's registry before they are spawned, which keeps
 * them to one per account.
 */
#include "api/network.h"

#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "smtp/message_builder.h"
#include "sync/account_sync.h"

namespace wrenpost::api {

asio::awaitable<Result<SyncStats>> sync_account(std::shared_ptr<const Core> core, SyncOptions options,
                                                std::int64_t account_id, ProgressSender progress) {
  // The context lives in this frame for the whole run.
  const sync::SyncContext context = core->sync_context();
  co_return co_await sync::sync_account_folders(std::move(options), context, account_id, std::move(progress));
}

asio::awaitable<Result<SyncStats>> sync_account(std::shared_ptr<const Core> core, SyncOptions options,
                                                std::int64_t account_id, ProgressSender progress,
                                                asio::any_io_executor blocking) {
  sync::SyncContext context = core->sync_context();
  // Set on this run's own copy of the context, so other runs of the same core keep their executor.
  context.blocking = std::move(blocking);
  co_return co_await sync::sync_account_folders(std::move(options), context, account_id, std::move(progress));
}

namespace {

// The watcher's view of the core: the stored accounts, their logins, and the caller's callback.
class CoreWatcherHost final : public sync::WatcherHost {
 public:
  CoreWatcherHost(std::shared_ptr<const Core> core, MailArrived mail_arrived)
      : core_(std::move(core)), mail_arrived_(std::move(mail_arrived)) {}

  Result<std::vector<std::int64_t>> account_ids() override {
    std::vector<std::int64_t> ids;
    // Read from the store at each call, so accounts added or deleted since the last call are seen.
    for (const AccountDto& account : WP_TRY(core_->list_accounts())) ids.push_back(account.id);
    return ids;
  }
  Result<sync::ImapLogin> imap_login(std::int64_t account_id) override { return core_->imap_login(account_id); }
  void emit_mail_arrived(std::int64_t account_id) override {
    // An empty callback is allowed; calling it unchecked would throw std::bad_function_call.
    if (mail_arrived_) mail_arrived_(account_id);
  }

 private:
  std::shared_ptr<const Core> core_;
  MailArrived mail_arrived_;
};

// The task is detached, so everything but the registry is taken by value and lives in this frame.
// The registry stays a reference and has to outlive the task.
asio::awaitable<void> watch(std::shared_ptr<const Core> core, IdleWatchers& watchers, std::int64_t account_id,
                            sync::StopFlag stop, MailArrived mail_arrived, WatcherOptions options) {
  // The host sits in the coroutine frame, so the reference handed to idle_watcher stays valid
  // until that coroutine ends.
  CoreWatcherHost host(std::move(core), std::move(mail_arrived));
  co_await sync::idle_watcher(host, std::move(stop), watchers, account_id, std::move(options));
}

}  // namespace

bool start_idle_watcher(std::shared_ptr<const Core> core, IdleWatchers& watchers, asio::any_io_executor executor,
                        std::int64_t account_id, MailArrived mail_arrived, WatcherOptions options) {
  // Registration comes before the spawn, so a second call for the same account gets no flag and
  // returns false even if the first watcher has not run yet.
  std::optional<sync::StopFlag> stop = watchers.begin(account_id);
  if (!stop) return false;
  // Has to be read before the spawn below, which moves the core pointer away.
  options.trust = core->trust();
  asio::co_spawn(executor,
                 watch(std::move(core), watchers, account_id, std::move(*stop), std::move(mail_arrived),
                       std::move(options)),
                 asio::detached);
  return true;
}

void stop_idle_watcher(IdleWatchers& watchers, std::int64_t account_id) { watchers.stop(account_id); }

asio::awaitable<Result<OAuthToken>> run_oauth_authorize(std::shared_ptr<const Core> core, std::string provider,
                                                        asio::any_io_executor blocking) {
  // Checked before the job is spawned, so an unknown name takes no thread of the blocking pool.
  if (!core->oauth_provider(provider)) {
    co_return Error(fmt::format("OAuth-клиент {} не собран в приложении", provider));
  }
  // The job's answer travels in an optional: the spawned coroutine's value must be default-constructible.
  auto job = [](std::shared_ptr<const Core> core, std::string provider) -> asio::awaitable<std::optional<Result<OAuthToken>>> {
    // The lambda captures nothing and gets its values as parameters, which are copied into the
    // coroutine frame. Captures would live in the closure object instead and could be gone when
    // the coroutine resumes.
    co_return core->oauth_authorize(provider);
  };
  try {
    // Only the job runs on the blocking executor; use_awaitable resumes this coroutine on its own
    // executor. An exception leaving the job is rethrown at this co_await and becomes an error
    // below, while an ordinary sign-in failure arrives inside the result.
    std::optional<Result<OAuthToken>> done =
        co_await asio::co_spawn(blocking, job(core, provider), asio::use_awaitable);
    co_return std::move(*done);
  } catch (const std::exception& e) {
    co_return Error(fmt::format("задача авторизации упала: {}", e.what()));
  }
}

std::string make_message_id(std::string_view sender_address) { return smtp::make_message_id(sender_address); }

Result<OutgoingMessage> build_outgoing_message(const OutgoingMail& mail) { return smtp::build_outgoing_message(mail); }

Result<SmtpTransport> smtp_transport(const Core& core, const ServerConfig& server, std::string_view secret) {
  // Leaves the secret's kind at the default of TransportOptions; the overload below sets it
  // explicitly.
  smtp::TransportOptions options;
  options.trust = core.trust();
  return smtp::smtp_transport(server, secret, std::move(options));
}

Result<SmtpTransport> smtp_transport(const Core& core, const ServerConfig& server, const SmtpSecret& secret) {
  smtp::TransportOptions options;
  options.trust = core.trust();
  options.kind = secret.kind;
  return smtp::smtp_transport(server, secret.value, std::move(options));
}

asio::awaitable<Status> send_message(const SmtpTransport& transport, const OutgoingMessage& message) {
  // The empty function means that no one is told of the acceptance. Transport and message are
  // references held across suspension, so the caller keeps both alive until the send ends.
  co_return co_await send_message(transport, message, std::function<void()>());
}

asio::awaitable<Status> send_message(const SmtpTransport& transport, const OutgoingMessage& message,
                                     std::function<void()> accepted) {
  Status sent = co_await transport.send(message, accepted);
  // The transport's error is reworded here, in one place for both overloads.
  if (!sent.ok()) co_return smtp::smtp_send_error(sent.error());
  co_return ok_status();
}

}  // namespace wrenpost::api
