#pragma once
// Rebuilding all chats on request, and once at start-up when the stored chats were grouped under
// older rules (the grouping marker of the settings table).
#include <cstdint>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

// Rebuilds every chat; returns the number of chats afterwards.
Result<std::int64_t> rebuild_chats(const store::Store& store);

// Regroups when the stored version is older than the current one and messages exist, then stores
// the current version. True when a regrouping ran. A failed regrouping leaves the version as it
// was, so the next start tries again.
Result<bool> ensure_grouping_version(const store::Store& store);

}  // namespace wrenpost::api
