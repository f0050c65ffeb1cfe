#pragma once
// IMAP server responses as values: what the parser yields and the session reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::imapclient {

// One data item: an atom (numbers and flags included), a quoted string, a literal, NIL or a
// parenthesised list.
struct Value {
  enum class Kind { atom, quoted, literal, nil, list };
  Kind kind = Kind::atom;
  std::string text;          // atom, quoted (unescaped), literal (raw bytes)
  std::vector<Value> items;  // list

  bool is_nil() const { return kind == Kind::nil; }
  bool is_list() const { return kind == Kind::list; }
  bool is_string() const { return kind == Kind::quoted || kind == Kind::literal || kind == Kind::atom; }
  // An atom equal to `word`, ignoring ASCII case.
  bool is_atom(std::string_view word) const;
  // A whole decimal number in 0..2^32-1.
  std::optional<std::uint32_t> as_number() const;
};

// "[NAME args]" after a status word; `args` is the raw text, `values` its items when they parse.
struct ResponseCode {
  std::string name;  // upper-cased
  std::string args;
  std::vector<Value> values;
};

struct Response {
  enum class Kind { untagged, tagged, continuation };
  Kind kind = Kind::untagged;
  std::string tag;                  // tagged only
  std::string status;               // "OK", "NO", "BAD", "BYE" or "PREAUTH" (upper-cased); empty for data
  std::optional<ResponseCode> code;
  std::string text;                 // human-readable text of a status or continuation
  std::vector<Value> data;          // untagged data, e.g. [3, EXISTS] or [LIST, (...), "/", name]

  bool is_status() const { return !status.empty(); }
  // The data's keyword, upper-cased: "LIST", "CAPABILITY", and for "* 3 EXISTS" "EXISTS".
  std::string data_name() const;
  // For "* 3 EXISTS" / "* 5 FETCH (...)": the leading number.
  std::optional<std::uint32_t> data_number() const;
};

// Compact rendering for diagnostics and tests; literals and long texts are abbreviated.
std::string describe(const Value& value);
std::string describe(const Response& response);

}  // namespace wrenpost::imapclient
