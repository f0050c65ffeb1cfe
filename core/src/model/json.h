#pragma once
// The one JSON dialect of everything the store keeps as text: a compact writer with exact escaping
// (never fails, even on broken UTF-8 from mail) and a strict reader (one value, no trailing text,
// duplicate keys refused, integers checked against their field's type).
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace wrenpost::model::json {

// Appends `text` as a JSON string literal: only the quotation mark, the backslash and control
// characters are escaped (\b \t \n \f \r, else \u00xx); everything else, solidus and non-ASCII
// included, is copied. Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence.
void append_string(std::string& out, std::string_view text);

// Compact writer. Keys and values are written in call order; commas and colons are its job.
// It writes into room it makes ahead in its own buffer: a list of a few hundred records is
// thousands of small pieces, and appending each to a string was the larger part of its cost.
// The small pieces (keys, numbers, booleans, brackets) are inline: a record's writer becomes a
// run of copies of known length.
class Writer {
 public:
  // A member name given as a literal. Whether it needs escaping is decided when the program is
  // built, so the usual name (short plain ASCII) goes out in one copy with its quotes and colon.
  class Name {
   public:
    template <std::size_t N>
    consteval Name(const char (&name)[N]) : text_(name, N - 1), plain_(true) {  // NOLINT: implicit on purpose
      for (char ch : text_) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') plain_ = false;
      }
    }
    std::string_view text() const { return text_; }
    bool plain() const { return plain_; }

   private:
    std::string_view text_;
    bool plain_;
  };

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }

  Writer& key(Name name) { return name.plain() ? plain_key(name.text()) : escaped_key(name.text()); }
  // A name known only at run time (a map's keys): checked as it is written.
  template <typename Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_array_v<Text>)
  Writer& key(const Text& name) {
    return runtime_key(name);
  }

  Writer& string(std::string_view text);
  Writer& optional_string(const std::optional<std::string>& text) { return text ? string(*text) : null(); }  // absent: null
  Writer& null() { return word("null"); }
  Writer& boolean(bool value) { return value ? word("true") : word("false"); }
  Writer& integer(std::int64_t value) { return number(value); }
  Writer& unsigned_integer(std::uint64_t value) { return number(value); }
  // Inserts text that is already JSON (a nested record written by its own serializer).
  Writer& raw(std::string_view json);

  std::string_view text() const { return {buffer_.data(), used_}; }
  std::size_t size() const { return used_; }
  // Makes room for `total` bytes of text in all, in one step: a writer that knows roughly how long
  // its text will be (a list, from its first element) skips the buffer's doublings and their copies.
  void reserve(std::size_t total) {
    if (total > buffer_.size()) buffer_.resize(total);
  }
  std::string take() {
    buffer_.resize(used_);
    used_ = 0;
    comma_ = false;
    return std::move(buffer_);
  }

  // Bytes written straight into the buffer (the escaping of strings uses these).
  char* room(std::size_t n) {
    if (buffer_.size() - used_ < n) grow(n);
    return buffer_.data() + used_;
  }
  void wrote(std::size_t n) { used_ += n; }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }

 private:
  void grow(std::size_t n);
  Writer& runtime_key(std::string_view name);
  // A name that needs no escaping: comma, quotes and colon written in one piece.
  Writer& plain_key(std::string_view text) {
    char* const at = room(text.size() + 4);
    char* p = at;
    *p = ',';
    p += comma_;
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    *p++ = ':';
    wrote(static_cast<std::size_t>(p - at));
    comma_ = false;
    return *this;
  }
  Writer& escaped_key(std::string_view name);

  // A value begins: after a finished value of the same object or array, a comma goes first.
  Writer& open(char bracket) {
    char* p = room(2);
    *p = ',';
    p += comma_;
    *p = bracket;
    wrote(static_cast<std::size_t>(comma_) + 1);
    comma_ = false;
    return *this;
  }
  Writer& close(char bracket) {
    put(bracket);
    comma_ = true;
    return *this;
  }
  template <std::size_t N>
  Writer& word(const char (&text)[N]) {
    char* p = room(N);
    *p = ',';
    p += comma_;
    std::memcpy(p, text, N - 1);
    wrote(static_cast<std::size_t>(comma_) + N - 1);
    comma_ = true;
    return *this;
  }
  template <typename Integer>
  Writer& number(Integer value) {
    constexpr std::size_t kDigits = 24;
    char* const at = room(kDigits + 1);
    char* p = at;
    *p = ',';
    p += comma_;
    p = std::to_chars(p, at + kDigits + 1, value).ptr;
    wrote(static_cast<std::size_t>(p - at));
    comma_ = true;
    return *this;
  }

  std::string buffer_;    // its size is the room made; the text is its first used_ bytes
  std::size_t used_ = 0;
  // The last thing written was a whole value (not an opening bracket, not a key, not nothing):
  // the next value or key of the same object or array follows a comma. One flag does for every
  // level, since a value that closes an object or array is itself a finished value of the level
  // around it.
  bool comma_ = false;
};

using Document = nlohmann::json;

enum class DuplicateKeys { refuse, last_wins };

// Nesting deeper than this is refused: no record needs it, and it bounds hostile input.
inline constexpr std::size_t kMaxDepth = 128;

// Reads one whole JSON text. Whitespace may surround the value; anything else after it, a byte
// order mark, a duplicate key (unless `last_wins`) or too deep nesting fails. Error texts give
// the position only, never the text read (it may be a token).
Result<Document> parse_document(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::refuse);

// Typed access to the members of one object of a record. Each accessor throws ReadError (caught by
// the record readers, never leaving this module) when the value is of the wrong type or range.
struct ReadError {
  std::string text;
};

// "a string", "an object", ...: the JSON type of a value, for error texts (never the value itself).
std::string_view type_phrase(const Document& value);

class ObjectReader {
 public:
  // `value` must be an object; otherwise ReadError naming `record` ("struct Address").
  ObjectReader(const Document& value, std::string_view record);

  bool has(std::string_view key) const;  // present and not null
  bool present(std::string_view key) const;  // present, null included

  std::string required_string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  bool required_bool(std::string_view key) const;
  std::uint64_t required_u64(std::string_view key) const;
  std::uint32_t required_u32(std::string_view key) const;
  std::int64_t required_i64(std::string_view key) const;
  std::optional<std::int64_t> optional_i64(std::string_view key) const;
  const Document& required_value(std::string_view key) const;  // any type, null included

  // Value readers shared with lists.
  static std::string as_string(const Document& value, std::string_view what);
  static std::uint64_t as_u64(const Document& value, std::string_view what, std::uint64_t max);
  static std::int64_t as_i64(const Document& value, std::string_view what);

 private:
  const Document& get(std::string_view key) const;  // ReadError when missing or null

  const Document& object_;
  std::string record_;
};

}  // namespace wrenpost::model::json
