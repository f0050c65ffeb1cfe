#pragma once
// Work a crash may have cut short, finished by the next open before anything else uses the store:
// a wipe under way, the secrets of deleted accounts, letters in flight, and the files in the blobs
// folder that no row names any more.
#include <filesystem>
#include <optional>

#include "api/core_state.h"
#include "util/error.h"

namespace wrenpost::api {

// Runs under the open lock. `opened_at`: when this open began (files written since are left), or
// none to sweep no file. A wipe that cannot be finished is logged and tried again at the next
// open; only a store that cannot say what it names fails the open.
Status finish_cut_short_work(const CoreState& state, std::optional<std::filesystem::file_time_type> opened_at);

}  // namespace wrenpost::api
