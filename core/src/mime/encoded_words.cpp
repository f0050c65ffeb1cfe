// RFC 2047 encoded words in header texts. Each word's payload is decoded on its own (a word's
// Base64 padding ends that word only); the bytes of adjacent words in one charset are joined before
// conversion, since senders split a character across two words.
#include <string>

#include <gmime/gmime.h>

#include "mime/charsets.h"
#include "mime/parse.h"
#include "util/encoding.h"
#include "util/unicode.h"

namespace wrenpost::mime {
namespace {

std::string q_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (c == '=' && i + 2 < text.size() && util::hex_value(text[i + 1]) >= 0 &&
               util::hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(util::hex_value(text[i + 1]) * 16 + util::hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Base64 as senders write it: padding may be missing.
std::optional<std::string> b_decode(std::string_view text) {
  std::string padded(util::trim(text));
  while (padded.size() % 4 != 0) padded += '=';
  auto decoded = util::base64_decode(padded);
  if (!decoded) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Word {
  std::size_t start = 0;
  std::size_t end = 0;  // one past "?="
  std::string charset;  // lower case, language suffix removed
  std::string bytes;    // the payload decoded
};

// The encoded word starting at `start` ("=?"), if it is one.
std::optional<Word> word_at(std::string_view text, std::size_t start) {
  std::string_view rest = text.substr(start + 2);
  std::size_t q1 = rest.find('?');
  if (q1 == std::string_view::npos || q1 == 0) return std::nullopt;
  std::string_view charset = rest.substr(0, q1);
  for (char c : charset)
    if (is_space(c)) return std::nullopt;
  std::size_t q2 = rest.find('?', q1 + 1);
  if (q2 != q1 + 2) return std::nullopt;
  std::string_view remainder = rest.substr(q2 + 1);
  std::size_t end = remainder.find("?=");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view payload = remainder.substr(0, end);
  const char encoding = rest[q1 + 1];
  std::optional<std::string> bytes;
  if (encoding == 'B' || encoding == 'b') bytes = b_decode(payload);
  else if (encoding == 'Q' || encoding == 'q') bytes = q_decode(payload);
  if (!bytes) return std::nullopt;
  Word w;
  w.start = start;
  w.end = start + 2 + q2 + 1 + end + 2;
  w.charset = util::ascii_lower(charset.substr(0, charset.find('*')));
  w.bytes = std::move(*bytes);
  return w;
}

// Calls `text(piece)` for the text between words and `run(utf8)` for each run of adjacent encoded
// words (white space between two words belongs to neither and is dropped).
template <typename Text, typename Run>
void scan_words(std::string_view text, Text&& on_text, Run&& on_run) {
  std::size_t pos = 0;
  std::size_t search = 0;
  bool after_word = false;
  std::string run;
  std::string charset;
  std::string bytes;
  auto flush = [&] {
    if (!after_word) return;
    run += charset_to_utf8(bytes, charset);
    on_run(run);
    run.clear();
    bytes.clear();
    after_word = false;
  };
  while (true) {
    std::size_t start = text.find("=?", search);
    if (start == std::string_view::npos) break;
    std::optional<Word> word = word_at(text, start);
    if (!word) {
      search = start + 2;
      continue;
    }
    std::string_view between = text.substr(pos, start - pos);
    bool only_space = true;
    for (char c : between)
      if (!is_space(c)) only_space = false;
    if (!(after_word && only_space)) {
      flush();
      on_text(between);
    } else if (word->charset != charset) {
      run += charset_to_utf8(bytes, charset);
      bytes.clear();
    }
    charset = word->charset;
    bytes += word->bytes;
    after_word = true;
    pos = search = word->end;
  }
  flush();
  on_text(text.substr(pos));
}

}  // namespace

std::string decode_encoded_words(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  scan_words(
      text, [&](std::string_view piece) { out.append(piece); }, [&](const std::string& run) { out += run; });
  return out;
}

std::string merge_encoded_words(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  scan_words(
      text, [&](std::string_view piece) { out.append(piece); },
      [&](const std::string& run) {
        out += "=?utf-8?B?";
        out += util::base64_encode(run);
        out += "?=";
      });
  return out;
}

std::string header_to_utf8(std::string_view raw) {
  std::string merged = merge_encoded_words(raw);
  if (util::is_valid_utf8(merged)) return text_to_utf8(std::move(merged), std::nullopt);
  std::string outside;
  scan_words(
      raw, [&](std::string_view piece) { outside.append(piece); }, [](const std::string&) {});
  return charset_to_utf8(merged, guess_charset(outside));
}

}  // namespace wrenpost::mime
