/*
 * Answers questions about a parsed response and renders it as text. The name and number lookups
 * rely on the position of the first two data items, so that "* 3 EXISTS" and "* LIST ..." can be
 * read through the same calls. Rendering a response renders its items in turn, and lists recurse.
 */
#include "imapclient/response.h"

#include <fmt/format.h>

#include "util/unicode.h"

namespace wrenpost::imapclient {

using util::ascii_iequals;
using util::ascii_upper;

bool Value::is_atom(std::string_view word) const { return kind == Kind::atom && ascii_iequals(text, word); }

std::optional<std::uint32_t> Value::as_number() const {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so the range is
  // checked once at the end. A quoted "3" is not a number here.
  if (kind != Kind::atom || text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::string Response::data_name() const {
  if (data.empty()) return {};
  // A leading number gives way to the atom after it; "* SEARCH 3" starts with a word and keeps
  // that as its name.
  if (data[0].as_number() && data.size() > 1 && data[1].kind == Value::Kind::atom) return ascii_upper(data[1].text);
  return data[0].kind == Value::Kind::atom ? ascii_upper(data[0].text) : std::string();
}

std::optional<std::uint32_t> Response::data_number() const {
  // Requires an atom in second place, as data_name() does, so a number alone is not taken for a
  // message number.
  if (data.size() > 1 && data[1].kind == Value::Kind::atom) return data[0].as_number();
  return std::nullopt;
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::atom: return value.text;
    case Value::Kind::nil: return "NIL";
    case Value::Kind::quoted: return fmt::format("\"{}\"", value.text);
    case Value::Kind::literal:
      // A five-byte literal shows as {5}hello, one of 1000 bytes only as {1000}...
      return value.text.size() <= 32 ? fmt::format("{{{}}}{}", value.text.size(), value.text)
                                     : fmt::format("{{{}}}...", value.text.size());
    case Value::Kind::list: {
      std::string out = "(";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i) out += ' ';
        out += describe(value.items[i]);
      }
      return out + ")";
    }
  }
  return {};
}

std::string describe(const Response& response) {
  std::string out;
  switch (response.kind) {
    case Response::Kind::continuation: return "+ " + response.text;
    case Response::Kind::tagged: out = response.tag; break;
    case Response::Kind::untagged: out = "*"; break;
  }
  if (response.is_status()) {
    out += " " + response.status;
    if (response.code) out += fmt::format(" [{}{}{}]", response.code->name, response.code->args.empty() ? "" : " ", response.code->args);
    if (!response.text.empty()) out += " " + response.text;
    return out;
  }
  for (const auto& v : response.data) out += " " + describe(v);
  return out;
}

}  // namespace wrenpost::imapclient
