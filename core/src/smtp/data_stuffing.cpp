/*
 * Copies the message once, tracking whether the next character starts a line, which decides both
 * dot doubling and the final line end.
 */
#include "smtp/data_stuffing.h"

namespace wrenpost::smtp {

std::string stuff_for_data(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  // Closes an unfinished last line; text already ending in a break gets no extra blank line.
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace wrenpost::smtp
