#pragma once
// The IDLE conversation on one logged-in connection (RFC 2177): INBOX selected, IDLE entered and
// left again and again, a callback when the server announces new mail.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "imapclient/idle_limits.h"
#include "imapclient/session.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::imapclient {

// The error text when the server does not offer IDLE (of kind unsupported).
inline constexpr std::string_view kNoIdle = "сервер IMAP не поддерживает IDLE";

// Runs until the stop flag is seen (success, after LOGOUT) or the conversation fails. The flag is
// read before each IDLE, after IDLE has started and before each wait. New mail is an EXISTS above
// the message count known so far (SELECT's, less each EXPUNGE) or a RECENT above the last one;
// `on_mail` runs at most once per IDLE round, after it, whether the news came while IDLE was
// entered, waited in or left. A repeated, unchanged count is no news.
asio::awaitable<Status> watch_inbox(ImapSession& session, const std::atomic<bool>& stop,
                                    std::function<void()> on_mail, std::string host, IdleLimits limits);

}  // namespace wrenpost::imapclient
