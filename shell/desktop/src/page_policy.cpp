/*
 * Answers questions about what the page may reach, keeping no state between calls: whether an
 * address lies under the page's origin, whether a call name belongs to the shell and is granted,
 * and which addresses may go to another program.
 */
#include "page_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace wrenpost::desktop {

bool is_own_page(std::string_view uri) {
  // The slash closes the host part, so a port, a user part or a longer host name after localhost
  // does not match, nor does the origin without its slash.
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri.starts_with(prefix);
}

std::optional<BuiltIn> find_built_in(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, BuiltIn>, 6> kGranted = {{
      {"plugin:event|listen", BuiltIn::event_listen},
      {"plugin:event|unlisten", BuiltIn::event_unlisten},
      {"plugin:autostart|enable", BuiltIn::autostart_enable},
      {"plugin:autostart|disable", BuiltIn::autostart_disable},
      {"plugin:autostart|is_enabled", BuiltIn::autostart_is_enabled},
      {"plugin:clipboard-manager|write_text", BuiltIn::clipboard_write_text},
  }};
  for (const auto& [granted, built_in] : kGranted)
    if (granted == name) return built_in;
  return std::nullopt;
}

bool is_built_in_name(std::string_view name) { return name.starts_with("plugin:"); }

std::optional<std::string> address_for_opener(std::string_view uri) {
  const size_t colon = uri.find(':');
  // An empty scheme is refused like a missing colon, because the character test below would pass
  // on an empty string.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme(uri.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::nullopt;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
  // A control character has no place in an address handed to another program.
  if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::nullopt;
  return scheme + std::string(uri.substr(colon));
}

}  // namespace wrenpost::desktop
