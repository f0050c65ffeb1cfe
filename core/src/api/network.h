#pragma once
// The facade's network work: a synchronisation run, the IDLE watchers, the browser sign-in on the
// blocking pool, and sending. All of it runs as coroutines on the caller's network executor.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "api/connection_test.h"
#include "api/core.h"
#include "api/records.h"
#include "smtp/transport.h"
#include "sync/idle_watcher.h"

namespace wrenpost::api {

// ---- Synchronisation ----
// One run over the account's folders with the core's store, logins and stop flag; progress items
// go to `progress` when it is set. The core must outlive the run (the shared pointer sees to it).
asio::awaitable<Result<SyncStats>> sync_account(std::shared_ptr<const Core> core, SyncOptions options,
                                                std::int64_t account_id, ProgressSender progress);
// The same with the login lookup (which may refresh a token over HTTPS) run on `blocking`.
asio::awaitable<Result<SyncStats>> sync_account(std::shared_ptr<const Core> core, SyncOptions options,
                                                std::int64_t account_id, ProgressSender progress,
                                                asio::any_io_executor blocking);

// ---- IDLE watchers ----
// The accounts being watched and their stop flags; it must outlive every watcher it registers.
using IdleWatchers = sync::WatcherRegistry;
using sync::WatcherOptions;
// Called from a network thread with the account id whenever the server reports new mail.
using MailArrived = std::function<void(std::int64_t account_id)>;

// Starts the account's watcher as a detached task on `executor`, unless it has one already
// (false then). It ends by itself when the account is gone, the server has no IDLE, or
// stop_idle_watcher was called; the core's trust options are added to `options` (whose `blocking`
// pool, when set, runs the login lookups).
bool start_idle_watcher(std::shared_ptr<const Core> core, IdleWatchers& watchers, asio::any_io_executor executor,
                        std::int64_t account_id, MailArrived mail_arrived, WatcherOptions options);
inline bool start_idle_watcher(std::shared_ptr<const Core> core, IdleWatchers& watchers,
                               asio::any_io_executor executor, std::int64_t account_id, MailArrived mail_arrived) {
  return start_idle_watcher(std::move(core), watchers, std::move(executor), account_id, std::move(mail_arrived),
                            WatcherOptions());
}
// Sets the account's stop flag: its watcher ends at its next turn.
void stop_idle_watcher(IdleWatchers& watchers, std::int64_t account_id);

// ---- Sign-in ----
// The browser sign-in of "gmail" or "yandex", run as a job on `blocking` (it waits minutes for the
// user) while the caller's coroutine waits without holding a network thread. No client for the
// name: "OAuth-клиент {} не собран в приложении"; a job that ends by an exception: "задача
// авторизации упала: {}".
asio::awaitable<Result<OAuthToken>> run_oauth_authorize(std::shared_ptr<const Core> core, std::string provider,
                                                        asio::any_io_executor blocking);

// ---- Sending ----
using smtp::SmtpTransport;
// "<32 hex digits.unix seconds@domain>", the domain taken from the sender's address.
std::string make_message_id(std::string_view sender_address);
// Both copies of the message (stored with Bcc, wire without) and its envelope.
Result<OutgoingMessage> build_outgoing_message(const OutgoingMail& mail);
// The transport of an SMTP server and login secret with the core's trust; it connects only to send.
Result<SmtpTransport> smtp_transport(const Core& core, const ServerConfig& server, std::string_view secret);
// The same with the secret's kind as the account stores it.
Result<SmtpTransport> smtp_transport(const Core& core, const ServerConfig& server, const SmtpSecret& secret);
// Sends the wire copy; a failure reads "SMTP не принял письмо: {}" with the client's error.
asio::awaitable<Status> send_message(const SmtpTransport& transport, const OutgoingMessage& message);
// The same, calling `accepted` the moment the server has taken the letter (before QUIT).
asio::awaitable<Status> send_message(const SmtpTransport& transport, const OutgoingMessage& message,
                                     std::function<void()> accepted);

}  // namespace wrenpost::api
