/*
 * Decides whether a bare address may be used and, if not, gives the reason. address_syntax_error
 * refuses line breaks and NUL, splits at the last "@", checks both lengths, then hands the name to
 * dot_atom or quoted_local and the domain to domain_ok. The checks work byte by byte, so non-ASCII
 * bytes in a name or a plain domain pass without proof that they form valid UTF-8.
 */
#include "smtp/address_syntax.h"

#include <cctype>
#include <cstring>

namespace wrenpost::smtp {
namespace {

bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8 in addresses (RFC 6531)
  if (std::isalnum(c)) return true;
  // strchr also matches the closing NUL of its list, so without the c != 0 test a zero byte would
  // count as allowed.
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      // Reading s[i + 1] stays in range because the last character is known not to be a dot.
      if (s[i + 1] == '.') return false;
    } else if (!is_atext(c)) {
      return false;
    }
  }
  return true;
}

bool quoted_local(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      // The escaped character must lie before the closing quote: in "a\" the backslash would
      // escape that quote and leave the text open, so it is refused.
      if (++i + 1 >= s.size()) return false;
      if (static_cast<unsigned char>(s[i]) < 0x20 && s[i] != '\t') return false;
    } else if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  return true;
}

bool domain_ok(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    for (char c : d.substr(1, d.size() - 2))
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-')) return false;
    return d.size() > 2;
  }
  std::size_t start = 0;
  while (start <= d.size()) {
    std::size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label covers a leading, doubled or trailing dot: "a.ru." ends with start equal to
    // the size and an empty last label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (!(c >= 0x80 || std::isalnum(c) || c == '-')) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

bool has_line_break_or_nul(std::string_view text) {
  // The length 3 is given because a view made from the bare literal would stop at its NUL and
  // never search for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string visible_controls(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\0') out += "\\0";
    else out += c;
  }
  return out;
}

std::optional<std::string> address_syntax_error(std::string_view email) {
  if (has_line_break_or_nul(email)) return "содержит перевод строки или нулевой байт";
  if (email.empty()) return "пустой адрес";
  // The last "@" is the separator, since a quoted name may hold one itself: "a@b"@c.ru has the
  // domain c.ru.
  std::size_t at = email.rfind('@');
  if (at == std::string_view::npos) return "нет символа @";
  std::string_view local = email.substr(0, at);
  std::string_view domain = email.substr(at + 1);
  if (local.empty()) return "пустое имя до @";
  if (domain.empty()) return "пустой домен";
  if (local.size() > 64) return "слишком длинное имя до @";
  if (domain.size() > 255) return "слишком длинный домен";
  if (!dot_atom(local) && !quoted_local(local)) return "недопустимые символы в имени до @";
  if (!domain_ok(domain)) return "недопустимый домен";
  return std::nullopt;
}

}  // namespace wrenpost::smtp
