#pragma once
// What the page may reach: our own scheme, the shell built-ins the interface uses, and where
// addresses from a new-window request may go. No GTK here.
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::desktop {

inline constexpr std::string_view kPageScheme = "wrenpost";
inline constexpr std::string_view kPageOrigin = "wrenpost://localhost";
inline constexpr std::string_view kStartPage = "wrenpost://localhost/index.html";

// True for addresses of the embedded interface only (scheme and host exactly ours).
bool is_own_page(std::string_view uri);

// The shell's own built-ins the page calls; every other "plugin:" name is refused.
enum class BuiltIn {
  event_listen,
  event_unlisten,
  autostart_enable,
  autostart_disable,
  autostart_is_enabled,
  clipboard_write_text,
};
std::optional<BuiltIn> find_built_in(std::string_view name);
// Names in the shell's built-in namespace (answered by the shell, never by the commands).
bool is_built_in_name(std::string_view name);

// The address a new-window request may hand to the desktop's opener: http, https and mailto only,
// with the scheme lower-cased; nothing for any other address.
std::optional<std::string> address_for_opener(std::string_view uri);

}  // namespace wrenpost::desktop
