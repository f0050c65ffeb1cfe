#pragma once
// The SMTP client's own error forms; the callers put them inside their Russian texts.
//   "permanent error (NNN)" / "transient error (NNN)"  the server said no; cause: its reply text
//   "response error"         a reply we cannot read, or one that makes no sense at this step
//   "internal client error"  we cannot go on (no usable mechanism, STARTTLS not offered, ...)
//   "network error"          reading or writing failed, or a step ran out of time
//   "Connection error"       resolving or connecting failed
//   "tls error"              the TLS handshake after STARTTLS failed
#include <string>
#include <string_view>

#include "smtp/reply.h"
#include "util/error.h"

namespace wrenpost::smtp {

Error reply_error(const Reply& reply);
Error client_error(std::string_view kind, const Error& cause);
Error client_error(std::string_view kind, std::string cause);

}  // namespace wrenpost::smtp
