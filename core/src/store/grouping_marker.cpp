/*
 * Keeps the grouping version as decimal text in the settings, and reads absent or malformed text
 * as 0, which is older than the current version.
 */
#include "store/grouping_marker.h"

#include <charconv>
#include <string>

namespace wrenpost::store {

std::optional<std::int64_t> parse_grouping_version(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // from_chars takes no leading '+', so the sign is cut off and only a minus is put back: "+3"
    // is parsed as "3", while "+-3" fails the digit check.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with its sign so that the most negative value still fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Catches digits that pass the check above but exceed 64 bits.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

Result<std::int64_t> stored_grouping_version(const Store& store) {
  auto stored = WP_TRY(store.get_setting(kGroupingVersionKey));
  if (!stored) return std::int64_t{0};
  return parse_grouping_version(*stored).value_or(0);
}

Status mark_grouping_current(const Store& store) {
  return store.put_setting(kGroupingVersionKey, std::to_string(kGroupingVersion));
}

}  // namespace wrenpost::store
