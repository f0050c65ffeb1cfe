/*
 * Splits a server's byte stream into responses in two stages. feed() looks only for line ends and
 * literal announcements: lines gather in one buffer, literals in strings of their own, and a
 * finished response is queued with the offset where its lines end. next() takes the front of the
 * queue and runs a Reader over those lines, which moves the literal strings into the values. Both
 * stages share offsets into the buffer, so code that cuts the buffer must shift them together.
 * After an error no more bytes are taken in, but responses queued before a framing error still
 * come out first.
 */
#include "imapclient/response_parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/unicode.h"

namespace wrenpost::imapclient {

namespace {

using util::ascii_upper;

// The line buffer's room kept between responses; more is given back once the buffer empties.
constexpr std::size_t kKeptBuffer = 256 * 1024;

// Grammar and limit errors share the protocol kind; only a refusal by the gate has another.
Error parse_error(std::string_view what) { return Error(ErrorKind::protocol, fmt::format("parse: {}", what)); }

bool is_status_word(std::string_view word) {
  auto w = ascii_upper(word);
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

// When the line [begin, end) (without its line break) ends in a literal announcement "{n}",
// "{n+}" or "~{n}", its size; -1 when it does not; an error for a malformed or oversized one.
Result<long long> literal_at_end(std::string_view line, const ParserLimits& limits) {
  if (line.empty() || line.back() != '}') return -1LL;
  // Only the last "{" counts, so a "~" before it needs no handling here.
  auto open = line.rfind('{');
  if (open == std::string_view::npos) return -1LL;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty()) return -1LL;
  for (char c : digits)
    if (c < '0' || c > '9') return -1LL;
  // Twelve digits always fit a long long, so the conversion below cannot throw for range.
  if (digits.size() > 12) return parse_error("literal too large");
  long long n = std::stoll(std::string(digits));
  if (static_cast<unsigned long long>(n) > limits.max_literal) return parse_error("literal too large");
  return n;
}

// Recursive-descent reader over one complete response.
class Reader {
 public:
  // With `literals`, each literal's bytes are not in `bytes` (which goes on after its announcement)
  // but the next of `literals`, taken from there.
  Reader(std::string_view bytes, const ParserLimits& limits, std::vector<std::string>* literals = nullptr)
      : s_(bytes), limits_(limits), literals_(literals) {}

  // The first character picks the form: "+" a continuation, "*" untagged, anything else a tag. A
  // tagged response must carry a status, while an untagged one may hold data instead.
  Result<Response> response() {
    Response r;
    if (peek() == '+') {
      ++p_;
      r.kind = Response::Kind::continuation;
      if (peek() == ' ') ++p_;
      r.text = WP_TRY(rest_of_line());
      return r;
    }
    std::string tag;
    if (peek() == '*') {
      ++p_;
      r.kind = Response::Kind::untagged;
    } else {
      tag = take_while([](char c) { return c > ' ' && c < 127 && c != '(' && c != ')' && c != '{' && c != '"' && c != '%' && c != '*' && c != '+'; });
      if (tag.empty()) return parse_error("response begins with neither a tag, '*' nor '+'");
      r.kind = Response::Kind::tagged;
      r.tag = std::move(tag);
    }
    if (peek() != ' ') return parse_error("missing space after the tag");
    ++p_;
    // Status word, or the first data item.
    std::size_t mark = p_;
    std::string word = take_while([](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    // The character after the word matters too: "OK" followed by neither a space nor a line end is
    // not a status, and is read again as data.
    if (is_status_word(word) && (peek() == ' ' || at_line_end())) {
      r.status = ascii_upper(word);
      WP_TRY(status_tail(r));
      return r;
    }
    if (r.kind == Response::Kind::tagged) return parse_error("tagged response without a status");
    // Goes back to before the word, because it is the first data item, as LIST is in "* LIST ...".
    p_ = mark;
    r.data = WP_TRY(values(0, false));
    WP_TRY(line_end());
    if (p_ != s_.size()) return parse_error("bytes after the end of the response");
    if (r.data.empty()) return parse_error("empty untagged response");
    return r;
  }

  // Items of a response code's arguments (no line end expected).
  Result<std::vector<Value>> code_values() { return values(0, true); }
  bool done() const { return p_ >= s_.size(); }

 private:
  // Gives NUL at the end of the text, the same as for a real NUL byte; done() tells the two apart.
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool at_line_end() const { return peek() == '\r' || peek() == '\n'; }

  template <typename Pred>
  std::string take_while(Pred pred) {
    std::size_t b = p_;
    while (p_ < s_.size() && pred(s_[p_])) ++p_;
    return std::string(s_.substr(b, p_ - b));
  }

  Status line_end() {
    // CR is optional, so a bare LF also ends a line.
    if (peek() == '\r') ++p_;
    if (peek() != '\n') return parse_error("expected the end of the line");
    ++p_;
    return ok_status();
  }

  Result<std::string> rest_of_line() {
    std::string text = take_while([](char c) { return c != '\r' && c != '\n'; });
    WP_TRY(line_end());
    if (p_ != s_.size()) return parse_error("bytes after the end of the response");
    return text;
  }

  Status status_tail(Response& r) {
    if (peek() == ' ') ++p_;
    if (peek() == '[') {
      ++p_;
      std::string inside = take_while([](char c) { return c != ']' && c != '\r' && c != '\n'; });
      if (peek() != ']') return parse_error("response code without ']'");
      ++p_;
      ResponseCode code;
      auto space = inside.find(' ');
      // "UIDVALIDITY 385" splits into that name and the arguments "385"; without a space the whole
      // text is the name and the arguments stay empty.
      code.name = ascii_upper(inside.substr(0, space));
      if (code.name.empty()) return parse_error("empty response code");
      if (space != std::string::npos) code.args = inside.substr(space + 1);
      if (!code.args.empty()) {
        // Best effort: codes with free-form arguments keep only their raw text.
        Reader inner(code.args, limits_);
        auto items = inner.code_values();
        // values() also stops at a stray ")", so success alone does not show that the arguments
        // were read to the end. A failure here leaves `values` empty and does not fail the
        // response.
        if (items.ok() && inner.done()) code.values = std::move(items).value();
      }
      r.code = std::move(code);
      if (peek() == ' ') ++p_;
    }
    r.text = WP_TRY(rest_of_line());
    return ok_status();
  }

  // Items separated by spaces, up to ')' (inside a list), the line end, or the end of the text.
  Result<std::vector<Value>> values(std::size_t depth, bool to_end) {
    std::vector<Value> out;
    for (;;) {
      while (peek() == ' ') ++p_;
      // The stopping character is left unread for the caller to judge: a list wants ")", a whole
      // response wants a line end.
      if (done() || at_line_end() || peek() == ')') return out;
      out.push_back(WP_TRY(value(depth)));
      char c = peek();
      // "(" may follow directly, so "(a)(b)" is two lists, while "(a)b" is an error. NUL is what
      // peek() gives at the end of the text.
      if (!(c == ' ' || c == ')' || c == '\r' || c == '\n' || c == '\0' || c == '(')) {
        return parse_error("unexpected character after an item");
      }
    }
  }

  Result<Value> value(std::size_t depth) {
    char c = peek();
    if (c == '(') {
      // Bounds the recursion between value() and values(): with a limit of 32, the 33rd open
      // parenthesis is refused.
      if (depth + 1 > limits_.max_depth) return parse_error("lists nested too deeply");
      ++p_;
      Value list;
      list.kind = Value::Kind::list;
      list.items = WP_TRY(values(depth + 1, false));
      if (peek() != ')') return parse_error("list without ')'");
      ++p_;
      return list;
    }
    if (c == '"') return quoted();
    if (c == '{' || (c == '~' && p_ + 1 < s_.size() && s_[p_ + 1] == '{')) return literal();
    return atom();
  }

  Result<Value> quoted() {
    ++p_;
    Value v;
    v.kind = Value::Kind::quoted;
    for (;;) {
      if (done()) return parse_error("unterminated quoted string");
      char c = s_[p_++];
      if (c == '"') return v;
      if (c == '\r' || c == '\n') return parse_error("line break inside a quoted string");
      if (c == '\\') {
        if (done()) return parse_error("unterminated quoted string");
        char e = s_[p_++];
        if (e != '\\' && e != '"') return parse_error("bad escape in a quoted string");
        c = e;
      }
      v.text.push_back(c);
    }
  }

  Result<Value> literal() {
    if (peek() == '~') ++p_;
    ++p_;  // '{'
    std::string digits = take_while([](char c) { return c >= '0' && c <= '9'; });
    if (peek() == '+') ++p_;
    // The digit count is checked before the conversion, which would throw on a number too large
    // for its type.
    if (digits.empty() || digits.size() > 12 || peek() != '}') return parse_error("bad literal announcement");
    ++p_;
    unsigned long long n = std::stoull(digits);
    if (n > limits_.max_literal) return parse_error("literal too large");
    if (peek() == '\r') ++p_;
    if (peek() != '\n') return parse_error("literal announcement not at the end of a line");
    ++p_;
    Value v;
    v.kind = Value::Kind::literal;
    if (literals_) {
      // Literals are taken in the order they were announced, and the stored size must match the
      // announcement. The text goes on right after the line break, so p_ does not move over the
      // literal.
      if (next_literal_ >= literals_->size() || (*literals_)[next_literal_].size() != n)
        return parse_error("literal shorter than announced");
      v.text = std::move((*literals_)[next_literal_++]);
      return v;
    }
    // p_ never passes the end, so this subtraction cannot wrap, whereas p_ + n would rely on the
    // limit being small.
    if (s_.size() - p_ < n) return parse_error("literal shorter than announced");
    v.text = std::string(s_.substr(p_, n));
    p_ += n;
    return v;
  }

  Result<Value> atom() {
    std::size_t b = p_;
    while (p_ < s_.size()) {
      char c = s_[p_];
      if (c == '[') {
        // Section specifiers such as BODY[HEADER.FIELDS (FROM TO)] hold spaces and parentheses.
        auto close = s_.find(']', p_);
        auto eol = s_.find_first_of("\r\n", p_);
        if (close == std::string_view::npos || (eol != std::string_view::npos && eol < close)) {
          return parse_error("'[' without ']'");
        }
        // Jumps over the bracketed part and goes on, so a suffix such as the <0> in BODY[]<0>
        // stays in the same atom.
        p_ = close + 1;
        continue;
      }
      // A backslash and "*" do not end an atom, which lets \Seen and \* be read as single items.
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c == '\r' || c == '\n' ||
          static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        break;
      }
      ++p_;
    }
    // An empty atom must be an error: returning it without moving on would make values() loop
    // forever.
    if (p_ == b) return parse_error(fmt::format("unexpected character 0x{:02x}", static_cast<unsigned char>(peek())));
    Value v;
    v.text = std::string(s_.substr(b, p_ - b));
    // Only the bare word becomes nil; "NIL" in quotes remains a string.
    if (util::ascii_iequals(v.text, "NIL")) {
      v.kind = Value::Kind::nil;
      v.text.clear();
    }
    return v;
  }

  std::string_view s_;
  const ParserLimits& limits_;
  std::vector<std::string>* literals_;
  std::size_t next_literal_ = 0;
  std::size_t p_ = 0;
};

}  // namespace

Result<Response> parse_response(std::string_view bytes, const ParserLimits& limits) {
  if (bytes.empty()) return parse_error("empty response");
  // No literal strings are given, so the Reader expects literal bytes in place, after their
  // announcements.
  Reader reader(bytes, limits);
  return reader.response();
}

void ResponseParser::fail(Error error) {
  // The first error is kept, as later ones may only follow from it.
  if (!failed_) failed_ = std::move(error);
}

// For "* 1 FETCH (BODY[] {5}", a line break, then "hello)" and a line break, the buffer receives
// the announcement line and then ")" with its break, while "hello" goes to literals_. The second
// line announces nothing, so the response is queued.
void ResponseParser::feed(std::string_view bytes) {
  if (failed_) return;
  // Drop what earlier responses used before growing the buffer.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    // Cutting only when at least half is used means no more bytes are moved than are dropped,
    // which keeps many small calls cheap. The offsets below all count from the buffer's start and
    // must shift by the same amount.
    buffer_.erase(0, start_);
    segment_ -= start_;
    for (Arrived& a : arrived_) a.end -= start_;
    start_ = 0;
  }
  while (!bytes.empty() && !failed_) {
    // Must come before the search for a line end, as line breaks inside a literal are plain
    // content.
    if (literal_left_ > 0) {
      const std::size_t n = std::min(literal_left_, bytes.size());
      literals_.back().append(bytes.substr(0, n));
      literal_left_ -= n;
      literal_bytes_ += n;
      bytes.remove_prefix(n);
      continue;
    }
    const std::size_t lf = bytes.find('\n');
    buffer_.append(bytes.substr(0, lf == std::string_view::npos ? bytes.size() : lf + 1));
    if (lf == std::string_view::npos) {
      // Checked on the unfinished line too, or a server that sends no line break could grow the
      // buffer without end.
      if (buffer_.size() - segment_ > limits_.max_line) fail(parse_error("line too long"));
      return;
    }
    bytes.remove_prefix(lf + 1);
    line_arrived();
  }
}

void ResponseParser::line_arrived() {
  const std::size_t line_bytes = buffer_.size() - segment_;
  std::string_view line(buffer_.data() + segment_, line_bytes - 1);
  if (line.size() > limits_.max_line) return fail(parse_error("line too long"));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  Result<long long> literal = literal_at_end(line, limits_);
  if (!literal.ok()) return fail(literal.error());
  // The next line starts here, whether it continues this response after a literal or opens another
  // one.
  segment_ = buffer_.size();
  assembling_ += line_bytes;
  if (*literal < 0) {
    // Only the end is stored: the start is start_ by the time this response is taken, since they
    // leave in order.
    arrived_.push_back({buffer_.size(), std::move(literals_)});
    literals_.clear();
    assembling_ = 0;
    return;
  }
  const auto size = static_cast<std::size_t>(*literal);
  assembling_ += size;
  // The announced size is counted before its bytes arrive, so an oversized response stops before
  // memory is reserved for this literal.
  if (assembling_ > limits_.max_response) return fail(parse_error("response too large"));
  if (gate_ && !gate_(size)) {
    return fail(Error(ErrorKind::too_long, fmt::format("parse: no room for a literal of {} bytes", size)));
  }
  // Announced sizes are bounded by the limits; the memory is touched only as the bytes arrive.
  literals_.emplace_back().reserve(size);
  // For {0} this stays zero: the empty string is kept for the Reader and the next byte already
  // belongs to a line.
  literal_left_ = size;
}

Result<std::optional<Response>> ResponseParser::next() {
  // The queue is looked at before the stored error, so whole responses that came before bad bytes
  // are not lost.
  if (arrived_.empty()) {
    if (failed_) return *failed_;
    return std::optional<Response>();
  }
  Arrived response = std::move(arrived_.front());
  arrived_.pop_front();
  // Sizes are read before the Reader moves these strings into the values and leaves them without a
  // known length.
  for (const std::string& literal : response.literals) literal_bytes_ -= literal.size();
  Reader reader(std::string_view(buffer_).substr(start_, response.end - start_), limits_, &response.literals);
  auto parsed = reader.response();
  // Moved forward even when parsing failed. The parsed values own their text, so the buffer may be
  // emptied below.
  start_ = response.end;
  // Equality also shows that no response is half assembled: a pending literal's announcement line
  // would still be in the buffer. Resetting segment_ is therefore right.
  if (start_ == buffer_.size()) {
    // A long line (a big SEARCH answer) leaves no large buffer behind for the connection's life.
    if (buffer_.capacity() > kKeptBuffer) std::string().swap(buffer_);
    buffer_.clear();
    start_ = segment_ = 0;
  }
  if (!parsed.ok()) {
    failed_ = parsed.error();
    // Responses behind a broken one are dropped, so later calls find an empty queue and return
    // this same error.
    arrived_.clear();
    return *failed_;
  }
  return std::optional<Response>(std::move(parsed).value());
}

}  // namespace wrenpost::imapclient
