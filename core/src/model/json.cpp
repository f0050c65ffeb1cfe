#include "model/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wrenpost::model::json {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Length of the well-formed UTF-8 sequence starting at text[i], or, when it is ill-formed, the
// negated length of its maximal subpart (at least 1 byte), which becomes one U+FFFD.
long utf8_sequence(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  int count = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (in(b0, 0xC2, 0xDF)) {
    count = 1;
  } else if (b0 == 0xE0) {
    count = 2, low = 0xA0;
  } else if (b0 == 0xED) {
    count = 2, high = 0x9F;  // no surrogates
  } else if (in(b0, 0xE1, 0xEF)) {
    count = 2;
  } else if (b0 == 0xF0) {
    count = 3, low = 0x90;
  } else if (b0 == 0xF4) {
    count = 3, high = 0x8F;  // nothing above U+10FFFF
  } else if (in(b0, 0xF1, 0xF3)) {
    count = 3;
  } else {
    return -1;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < count; ++k, ++j) {
    if (j >= text.size()) return -static_cast<long>(j - i);
    const auto b = static_cast<unsigned char>(text[j]);
    const bool ok = k == 0 ? in(b, low, high) : in(b, 0x80, 0xBF);
    if (!ok) return -static_cast<long>(j - i);
  }
  return count + 1;
}

// Eight bytes of text at a time: which of them need no care, read as a little-endian word. Such
// bytes are printable ASCII other than '"' and '\\', and well-formed two-byte sequences
// (U+0080..U+07FF: the Cyrillic, Greek and accented Latin letters of most non-English mail), so
// words mixing ASCII and such letters, as most mail text does, are taken whole. A sequence may
// straddle two words: a word that ends in a lead byte leaves its second byte to open the next.
class WordScan {
 public:
  // True when the eight bytes at `p` need no care, given what the word before ended in.
  bool plain(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return plain_word(x);
  }
  // The last `n` (1..7) bytes of `text`, padded with spaces: a lead byte at its very end then
  // lacks its second byte, as it does. The word is built in a register (bytes stored to memory
  // and read back as one word stall the read).
  bool plain_tail(std::string_view text, std::size_t n) {
    const unsigned shift = static_cast<unsigned>(8 * (8 - n));
    std::uint64_t x;
    if (text.size() >= 8) {
      std::memcpy(&x, text.data() + text.size() - 8, sizeof x);
      x >>= shift;  // the last n bytes, lowest first
    } else {
      x = 0;
      for (std::size_t k = n; k-- > 0;) x = (x << 8) | static_cast<unsigned char>(text[text.size() - n + k]);
    }
    return plain_word(x | (ones * ' ') << (64 - shift));
  }
#if defined(__SSE2__)
  // The same test on sixteen bytes at once, for long runs of text (a preview, a letter's body).
  bool plain16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto mask = [](__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); };
    // Compared as signed bytes, 0x80..0xFF are negative: below 0x20 catches them with the controls.
    const unsigned high = mask(v);
    const unsigned special = (mask(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20))) & ~high) |
                             mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) | mask(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    const unsigned pending = lead_pending_ != 0;
    if ((special | high | pending) == 0) return true;  // plain ASCII
    if (special != 0) return false;
    const unsigned second = mask(_mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0))));  // 0x80..0xBF
    const unsigned lead = mask(_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC1))),
                                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0)))));  // 0xC2..0xDF
    if ((high & ~second & ~lead) != 0) return false;
    if (second != (((lead << 1) | pending) & 0xFFFFu)) return false;
    lead_pending_ = (lead >> 15) != 0 ? 0x80 : 0;
    return true;
  }
#endif
  // The last word taken ended in a lead byte whose second byte is not taken yet.
  bool lead_pending() const { return lead_pending_ != 0; }

 private:
  static constexpr std::uint64_t ones = 0x0101010101010101ull;
  static constexpr std::uint64_t highs = 0x8080808080808080ull;

  bool plain_word(std::uint64_t x) {
    // Bit 7 of each byte marks it. The usual word-at-a-time tests: a zero byte of v ^ c marks a
    // byte equal to c, and x - 0x20 borrows into bit 7 of a byte below 0x20 (a borrow can only
    // mark a byte above one that is truly marked: a rare false alarm, never a miss).
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t ascii_special =
        ((x - ones * 0x20) & ~x & highs) | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\'));
    const std::uint64_t high = x & highs;
    if ((ascii_special | high | lead_pending_) == 0) return true;  // plain ASCII
    if (ascii_special != 0) return false;
    const std::uint64_t bit6 = (x << 1) & highs, bit5 = (x << 2) & highs;
    const std::uint64_t second = high & ~bit6;  // 10xxxxxx
    // 110xxxxx, and not 0xC0 or 0xC1 (overlong): some bit of 0x1E set.
    const std::uint64_t lead = high & bit6 & ~bit5 & (((x & ones * 0x1E) + ones * 0x7F) & highs);
    if ((high & ~second & ~lead) != 0) return false;  // a longer sequence or a byte never valid
    // Every second byte follows a lead byte, and every lead byte but the word's last has one.
    if (second != ((lead << 8) | lead_pending_)) return false;
    lead_pending_ = lead >> 56;
    return true;
  }

  std::uint64_t lead_pending_ = 0;  // 0x80 (bit 7 of byte 0) when the last word ended in a lead byte
};

// Where escaped text goes: a plain string, or the writer's own buffer.
struct StringSink {
  std::string& out;
  void put(char c) { out.push_back(c); }
  void put(std::string_view bytes) { out.append(bytes); }
};

template <typename Sink>
void escape_into(Sink& sink, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  sink.put('"');
  // Text that needs no escaping (printable ASCII and well-formed UTF-8) is copied a run at a time:
  // answers are mostly such text, and a byte-by-byte copy costs more than the store's read.
  std::size_t run = 0;  // start of the run not yet copied
  std::size_t i = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) sink.put(text.substr(run, end - run));
  };
  while (i < text.size()) {
    if constexpr (std::endian::native == std::endian::little) {
      WordScan scan;
#if defined(__SSE2__)
      while (text.size() - i >= 16 && scan.plain16(text.data() + i)) i += 16;
#endif
      while (text.size() - i >= 8 && scan.plain(text.data() + i)) i += 8;
      if (i < text.size() && text.size() - i < 8 && scan.plain_tail(text, text.size() - i)) {
        i = text.size();
      } else if (scan.lead_pending()) {
        --i;  // the lead byte whose second byte is not taken yet goes below
      }
    }
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Two-byte letters (Cyrillic, accented Latin) are most of the non-ASCII text met.
      if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      const long n = utf8_sequence(text, i);
      if (n > 0) {
        i += static_cast<std::size_t>(n);
        continue;
      }
      flush(i);
      sink.put(kReplacement);
      i += static_cast<std::size_t>(-n);
      run = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': sink.put("\\\""); break;
      case '\\': sink.put("\\\\"); break;
      case '\b': sink.put("\\b"); break;
      case '\t': sink.put("\\t"); break;
      case '\n': sink.put("\\n"); break;
      case '\f': sink.put("\\f"); break;
      case '\r': sink.put("\\r"); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        sink.put(std::string_view(escaped, sizeof escaped));
      }
    }
    run = ++i;
  }
  flush(i);
  sink.put('"');
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  StringSink sink{out};
  escape_into(sink, text);
}

// ---- Writer ----

void Writer::grow(std::size_t n) {
  buffer_.resize(std::max({buffer_.size() * 2, used_ + n, std::size_t{256}}));
}

Writer& Writer::runtime_key(std::string_view name) {
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return escaped_key(name);
  }
  return plain_key(name);
}

Writer& Writer::escaped_key(std::string_view name) {
  if (comma_) put(',');
  escape_into(*this, name);
  put(':');
  comma_ = false;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  room(text.size() + 3);  // the usual case, text with nothing to escape, in one piece of room
  if (comma_) put(',');
  escape_into(*this, text);
  comma_ = true;
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  if (comma_) put(',');
  put(json);
  comma_ = true;
  return *this;
}

// ---- Reader ----

namespace {

// Builds the document like nlohmann's own DOM parser, but refuses a key that an object already
// holds and nesting beyond kMaxDepth, and keeps the library's error text (which quotes the input)
// out of ours.
class StrictSax {
 public:
  explicit StrictSax(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  bool null() { return put(Document(nullptr)); }
  bool boolean(bool v) { return put(Document(v)); }
  bool number_integer(Document::number_integer_t v) { return put(Document(v)); }
  bool number_unsigned(Document::number_unsigned_t v) { return put(Document(v)); }
  bool number_float(Document::number_float_t v, const std::string&) { return put(Document(v)); }
  bool string(std::string& v) { return put(Document(std::move(v))); }
  bool binary(Document::binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) {
    if (stack_.size() >= kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    Document* made = place(Document(Document::value_t::object));
    if (!made) return false;
    stack_.push_back(made);
    return true;
  }
  bool key(std::string& name) {
    auto& object = stack_.back()->get_ref<Document::object_t&>();
    auto found = object.find(name);
    if (found != object.end()) {
      if (duplicates_ == DuplicateKeys::refuse) return fail(fmt::format("duplicate key `{}`", name));
      pending_key_ = &found->second;
      return true;
    }
    pending_key_ = &object.emplace(std::move(name), Document()).first->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxDepth) return fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
    Document* made = place(Document(Document::value_t::array));
    if (!made) return false;
    stack_.push_back(made);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = fmt::format("invalid JSON at byte {}", position);
    return false;
  }

  Document take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }
  bool put(Document value) { return place(std::move(value)) != nullptr; }

  Document* place(Document value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Document& parent = *stack_.back();
    if (parent.is_array()) {
      auto& array = parent.get_ref<Document::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    *pending_key_ = std::move(value);
    return pending_key_;
  }

  DuplicateKeys duplicates_;
  Document root_;
  std::vector<Document*> stack_;
  Document* pending_key_ = nullptr;
  std::string error_;
};

}  // namespace

Result<Document> parse_document(std::string_view text, DuplicateKeys duplicates) {
  // The library skips a byte order mark; a stored text never has one, so it is not JSON here.
  if (text.starts_with("\xEF\xBB\xBF")) return Error("invalid JSON at byte 0");
  StrictSax sax(duplicates);
  bool ok = false;
  try {
    ok = Document::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return Error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return sax.take();
}

std::string_view type_phrase(const Document& value) {
  switch (value.type()) {
    case Document::value_t::null: return "null";
    case Document::value_t::boolean: return "a boolean";
    case Document::value_t::string: return "a string";
    case Document::value_t::number_integer:
    case Document::value_t::number_unsigned: return "an integer";
    case Document::value_t::number_float: return "a fraction, an exponent form or an out-of-range number";
    case Document::value_t::object: return "an object";
    case Document::value_t::array: return "an array";
    default: return "an unsupported value";
  }
}

namespace {

[[noreturn]] void wrong_type(const Document& value, std::string_view what, std::string_view expected) {
  throw ReadError{fmt::format("{}: invalid type: {}, expected {}", what, type_phrase(value), expected)};
}

}  // namespace

ObjectReader::ObjectReader(const Document& value, std::string_view record) : object_(value), record_(record) {
  if (!value.is_object())
    throw ReadError{fmt::format("invalid type: {}, expected {}", type_phrase(value), record_)};
}

bool ObjectReader::present(std::string_view key) const {
  const auto& object = object_.get_ref<const Document::object_t&>();
  return object.find(key) != object.end();
}

bool ObjectReader::has(std::string_view key) const {
  const auto& object = object_.get_ref<const Document::object_t&>();
  auto found = object.find(key);
  return found != object.end() && !found->second.is_null();
}

const Document& ObjectReader::get(std::string_view key) const {
  const auto& object = object_.get_ref<const Document::object_t&>();
  auto found = object.find(key);
  if (found == object.end()) throw ReadError{fmt::format("missing field `{}`", key)};
  return found->second;
}

std::string ObjectReader::as_string(const Document& value, std::string_view what) {
  if (!value.is_string()) wrong_type(value, what, "a string");
  return value.get_ref<const std::string&>();
}

std::uint64_t ObjectReader::as_u64(const Document& value, std::string_view what, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > max) throw ReadError{fmt::format("{}: integer out of range (at most {})", what, max)};
    return v;
  }
  if (value.is_number_integer()) {
    // Non-negative integers arrive as unsigned; a signed one here is negative.
    if (value.get<std::int64_t>() < 0) throw ReadError{fmt::format("{}: negative integer, expected unsigned", what)};
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  wrong_type(value, what, "an unsigned integer");
}

std::int64_t ObjectReader::as_i64(const Document& value, std::string_view what) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw ReadError{fmt::format("{}: integer out of range", what)};
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  wrong_type(value, what, "an integer");
}

std::string ObjectReader::required_string(std::string_view key) const {
  return as_string(get(key), fmt::format("field `{}`", key));
}

std::optional<std::string> ObjectReader::optional_string(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return as_string(get(key), fmt::format("field `{}`", key));
}

bool ObjectReader::required_bool(std::string_view key) const {
  const Document& value = get(key);
  if (!value.is_boolean()) wrong_type(value, fmt::format("field `{}`", key), "a boolean");
  return value.get<bool>();
}

std::uint64_t ObjectReader::required_u64(std::string_view key) const {
  return as_u64(get(key), fmt::format("field `{}`", key), std::numeric_limits<std::uint64_t>::max());
}

std::uint32_t ObjectReader::required_u32(std::string_view key) const {
  return static_cast<std::uint32_t>(
      as_u64(get(key), fmt::format("field `{}`", key), std::numeric_limits<std::uint32_t>::max()));
}

std::int64_t ObjectReader::required_i64(std::string_view key) const {
  return as_i64(get(key), fmt::format("field `{}`", key));
}

std::optional<std::int64_t> ObjectReader::optional_i64(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return as_i64(get(key), fmt::format("field `{}`", key));
}

const Document& ObjectReader::required_value(std::string_view key) const { return get(key); }

}  // namespace wrenpost::model::json
