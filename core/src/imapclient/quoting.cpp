/*
 * Quotes and escapes text in one pass, giving up at the first character the quoted form cannot
 * carry.
 */
#include "imapclient/quoting.h"

namespace wrenpost::imapclient {

Result<std::string> quote_string(std::string_view text) {
  std::string out = "\"";
  // Room for the two quotes; escapes may still make it grow.
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return Error("validate: a line break or NUL cannot be sent in a quoted string");
    }
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace wrenpost::imapclient
