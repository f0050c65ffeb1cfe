/*
 * Builds the client's errors by wrapping a cause, the server's reply text or a lower error, in a
 * context naming the failure.
 */
#include "smtp/client_error.h"

#include <fmt/format.h>

namespace wrenpost::smtp {

Error reply_error(const Reply& reply) {
  std::string outer;
  if (reply.permanent()) outer = fmt::format("permanent error ({})", reply.code);
  else if (reply.transient()) outer = fmt::format("transient error ({})", reply.code);
  else outer = "response error";
  std::string text = reply.text();
  // Neither permanent nor transient: the reply makes no sense at this step. Its code goes into the
  // text because "response error" does not show it.
  if (!reply.permanent() && !reply.transient()) text = fmt::format("неожиданный ответ {} {}", reply.code, text);
  const ErrorKind kind = reply.permanent() || reply.transient() ? ErrorKind::refused : ErrorKind::protocol;
  if (text.empty()) return Error(kind, outer);
  return Error(kind, text).context(outer);
}

Error client_error(std::string_view kind, const Error& cause) { return cause.context(std::string(kind)); }

Error client_error(std::string_view kind, std::string cause) {
  return Error(std::move(cause)).context(std::string(kind));
}

}  // namespace wrenpost::smtp
