#pragma once
// The version of the grouping rules the stored chats were built with (settings key
// "grouping.version"). When the stored version is older than the current one, the chats are
// regrouped once at start-up.
#include <cstdint>
#include <optional>
#include <string_view>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

inline constexpr std::string_view kGroupingVersionKey = "grouping.version";
inline constexpr std::int64_t kGroupingVersion = 3;

// A plain signed decimal: optional '+' or '-', then digits only, within 64 bits.
std::optional<std::int64_t> parse_grouping_version(std::string_view text);

// The stored version; 0 when the key is absent or its text does not read. A failing read is an error.
Result<std::int64_t> stored_grouping_version(const Store& store);
// Records that the chats now follow the current rules.
Status mark_grouping_current(const Store& store);

}  // namespace wrenpost::store
