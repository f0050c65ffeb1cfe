/*
 * Turns the bytes a server sent into replies and reads an EHLO reply into a list of abilities.
 * ReplyParser::next works through buffer_ line by line and gathers the lines of one reply in
 * pending_, with scanned_ marking how far it has read. Both survive between calls, so a reply may
 * arrive in pieces. parse_ehlo then works on a finished reply and stores names in upper case,
 * which offers_auth relies on.
 */
#include "smtp/reply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "util/unicode.h"

namespace wrenpost::smtp {
namespace {

using util::ascii_upper;

// The words are views into the text passed in, which must outlive them. Runs of blanks yield no
// empty words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

void add_mechanism(std::vector<std::string>& list, std::string_view name) {
  if (name.empty()) return;
  std::string mech = ascii_upper(name);
  if (std::find(list.begin(), list.end(), mech) == list.end()) list.push_back(std::move(mech));
}

}  // namespace

// Joins the non-empty lines with spaces and turns control characters into spaces, so the result
// fits on one line of an error text.
std::string Reply::text() const {
  std::string out;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      out += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
  }
  return out;
}

// An empty optional means more bytes are needed, not an error. At most one reply comes out per
// call, and bytes after it stay in the buffer for the next call. A refused line is not skipped.
Result<std::optional<Reply>> ReplyParser::next() {
  while (true) {
    std::size_t eol = buffer_.find('\n', scanned_);
    if (eol == std::string::npos) {
      // The limit also applies to a line that has not ended yet, so a server that never sends a
      // line feed is stopped.
      if (buffer_.size() - scanned_ > kMaxReplyLine) return Error("строка ответа SMTP слишком длинная");
      return std::optional<Reply>{};
    }
    std::string_view line(buffer_.data() + scanned_, eol - scanned_);
    if (line.size() > kMaxReplyLine) return Error("строка ответа SMTP слишком длинная");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
      return Error("неразборчивый ответ SMTP");
    for (int k = 0; k < 3; ++k)
      if (!std::isdigit(static_cast<unsigned char>(line[k]))) return Error("неразборчивый ответ SMTP");
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (code < 200 || code > 599) return Error("неразборчивый ответ SMTP");
    // Every line of a reply must repeat the code: "250-" followed by "550 " is refused.
    if (!pending_.lines.empty() && code != pending_.code)
      return Error("разные коды в одном ответе SMTP");
    if (pending_.lines.size() >= kMaxReplyLines) return Error("слишком много строк в ответе SMTP");

    pending_.code = code;
    pending_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
    // A space or nothing after the code ends the reply, a "-" announces another line: "250-SIZE"
    // continues, "250 OK" and a bare "250" finish.
    bool last = line.size() == 3 || line[3] == ' ';
    scanned_ = eol + 1;
    if (last) {
      Reply done = std::move(pending_);
      pending_ = Reply{};
      // Consumed lines are erased only here, once the reply is complete; until then scanned_ alone
      // moves on. It must return to 0 because it is an offset into the shortened buffer.
      buffer_.erase(0, scanned_);
      scanned_ = 0;
      return std::optional<Reply>(std::move(done));
    }
  }
}

bool EhloInfo::offers_auth(std::string_view mechanism) const {
  std::string mech = ascii_upper(mechanism);
  return std::find(auth_mechanisms.begin(), auth_mechanisms.end(), mech) != auth_mechanisms.end();
}

EhloInfo parse_ehlo(const Reply& reply) {
  EhloInfo info;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    auto parts = words(reply.lines[i]);
    if (parts.empty()) continue;
    std::string keyword = ascii_upper(parts[0]);
    // The old form glues the first mechanism to the keyword: "AUTH=LOGIN PLAIN".
    if (keyword.rfind("AUTH=", 0) == 0) {
      add_mechanism(info.auth_mechanisms, std::string_view(keyword).substr(5));
      for (std::size_t k = 1; k < parts.size(); ++k) add_mechanism(info.auth_mechanisms, parts[k]);
      // Recorded as plain AUTH, so a server that sends both forms gets one keyword and one merged
      // mechanism list.
      keyword = "AUTH";
    } else if (keyword == "AUTH") {
      for (std::size_t k = 1; k < parts.size(); ++k) add_mechanism(info.auth_mechanisms, parts[k]);
    } else if (keyword == "STARTTLS") {
      info.starttls = true;
    } else if (keyword == "PIPELINING") {
      info.pipelining = true;
    } else if (keyword == "SMTPUTF8") {
      info.smtputf8 = true;
    } else if (keyword == "8BITMIME") {
      info.eightbitmime = true;
    } else if (keyword == "SIZE") {
      std::uint64_t n = 0;
      if (parts.size() < 2) {
        info.size_limit = 0;
      } else {
        auto arg = parts[1];
        auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
        // The number counts only if the whole word was read: "SIZE 1000" sets 1000, while "SIZE
        // 10k" or an overflowing value leaves size_limit untouched. A bare SIZE sets 0 above.
        if (ec == std::errc{} && ptr == arg.data() + arg.size()) info.size_limit = n;
      }
    }
    if (std::find(info.keywords.begin(), info.keywords.end(), keyword) == info.keywords.end())
      info.keywords.push_back(std::move(keyword));
  }
  return info;
}

}  // namespace wrenpost::smtp
