#include "util/redact.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "util/encoding.h"

namespace wrenpost::util {

namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) in the text

constexpr std::size_t kShortestBase64 = 4;

// Where `secret` ends when it is spelt from `at` on, each byte raw or as %XX (or "+" for a
// space); the longest such spelling, or none. The alternatives are followed together, so a "%"
// in the secret itself costs no backtracking.
std::optional<std::size_t> spelt_from(std::string_view text, std::size_t at, std::string_view secret) {
  std::vector<std::size_t> ends{at}, next;
  for (char wanted : secret) {
    next.clear();
    for (std::size_t p : ends) {
      if (p < text.size() && text[p] == wanted) next.push_back(p + 1);
      if (p < text.size() && text[p] == '+' && wanted == ' ') next.push_back(p + 1);
      if (p + 2 < text.size() && text[p] == '%') {
        const int high = hex_value(text[p + 1]);
        const int low = hex_value(text[p + 2]);
        if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == wanted) next.push_back(p + 3);
      }
    }
    if (next.empty()) return std::nullopt;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    std::swap(ends, next);
  }
  return ends.back();
}

void raw_or_escaped(std::string_view text, std::string_view secret, std::vector<Range>& out) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != secret.front() && c != '%' && c != '+') continue;
    if (auto end = spelt_from(text, at, secret)) {
      out.emplace_back(at, *end);
      at = *end - 1;
    }
  }
}

// The Base64 spellings of `secret`: whole (padded and not), then for each offset of its first
// byte in a group of three the characters that depend on its bytes only.
std::vector<std::string> base64_spellings(std::string_view secret) {
  std::string padded = base64_encode(secret);
  std::string unpadded = padded.substr(0, padded.find('='));
  std::vector<std::string> out{std::move(padded), std::move(unpadded)};
  for (std::size_t offset = 0; offset < 3; ++offset) {
    std::string shifted(offset, '\0');
    shifted.append(secret);
    const std::string encoded = base64_encode(shifted);
    // Character k covers bits [6k, 6k + 6); the secret's bits are [8 offset, 8 (offset + n)).
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t last = 8 * (offset + secret.size()) / 6;  // one past
    if (last > first) out.push_back(encoded.substr(first, last - first));
  }
  return out;
}

void base64_found(std::string_view text, std::string_view secret, std::vector<Range>& out) {
  for (const std::string& spelling : base64_spellings(secret)) {
    if (spelling.size() < kShortestBase64) continue;
    for (auto pos = text.find(spelling); pos != std::string_view::npos; pos = text.find(spelling, pos + 1)) {
      out.emplace_back(pos, pos + spelling.size());
    }
  }
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  std::vector<Range> found;
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    raw_or_escaped(text, secret, found);
    base64_found(text, secret, found);
  }
  if (found.empty()) return text;
  // Overlapping spellings become one blank.
  std::sort(found.begin(), found.end());
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size();) {
    std::size_t begin = found[i].first, end = found[i].second;
    for (++i; i < found.size() && found[i].first <= end; ++i) end = std::max(end, found[i].second);
    out.append(text, copied, begin - copied);
    out += "***";
    copied = end;
  }
  out.append(text, copied);
  return out;
}

Error redact(const Error& error, const std::vector<std::string>& secrets) {
  const auto& chain = error.chain();
  Error out(error.kind(), redact(chain.back(), secrets));
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out = std::move(out).context(redact(*it, secrets));
  return out;
}

}  // namespace wrenpost::util
