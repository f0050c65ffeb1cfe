/*
 * Decides which addresses may be opened and removes file parameters from mailto links.
 * address_to_open admits three exact, lower-case prefixes; a mailto address is rebuilt parameter
 * by parameter, while a web address is returned unchanged.
 */
#include "commands/external_address.h"

#include <array>

#include "util/unicode.h"

namespace wrenpost::shell {

namespace {

constexpr std::array<std::string_view, 3> kAdmittedPrefixes = {"http://", "https://", "mailto:"};
constexpr std::string_view kMailto = "mailto:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parameter name as a mail program reads it: percent-escapes decoded, case folded.
std::string decoded_lower(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Both digits must lie within the name; an incomplete or non-hex escape is kept as written. In
    // "%61ttach" the escape gives 6 * 16 + 1 = 97, which is 'a', so the name becomes "attach".
    if (c == '%' && i + 2 < name.size()) {
      int high = hex_value(name[i + 1]);
      int low = hex_value(name[i + 2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    out += c;
  }
  return util::ascii_lower(out);
}

bool names_a_file(std::string_view parameter) {
  std::string name = decoded_lower(parameter.substr(0, parameter.find('=')));
  return name == "attach" || name == "attachment";
}

std::string without_file_parameters(std::string_view url) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  // A '#' after the query ends the parameter list; the text from there on is appended unchanged.
  std::size_t end = url.find('#', query);
  if (end == std::string_view::npos) end = url.size();

  std::string out(url.substr(0, query));
  char separator = '?';
  std::size_t start = query + 1;
  while (start <= end) {
    std::size_t stop = url.find('&', start);
    if (stop == std::string_view::npos || stop > end) stop = end;
    std::string_view parameter = url.substr(start, stop - start);
    // The separator turns to '&' only once a parameter is kept, so "mailto:x?attach=f&subject=hi"
    // becomes "mailto:x?subject=hi", and "mailto:x?attach=f" loses its '?' too.
    if (!parameter.empty() && !names_a_file(parameter)) {
      out += separator;
      out += parameter;
      separator = '&';
    }
    start = stop + 1;
  }
  out += url.substr(end);
  return out;
}

}  // namespace

Result<std::string> address_to_open(std::string_view url) {
  for (std::string_view prefix : kAdmittedPrefixes) {
    if (!url.starts_with(prefix)) continue;
    if (prefix == kMailto) return without_file_parameters(url);
    return std::string(url);
  }
  return Error(std::string(kOnlyWebAndMailText));
}

}  // namespace wrenpost::shell
