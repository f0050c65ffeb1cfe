#pragma once
// Work a crash may have cut short, finished by the next open before anything else uses the store:
// a wipe under way, the secrets of deleted accounts, letters in flight and a secrets write. The
// files in the blobs folder that no row names any more are swept later, beside the program's
// other work (Core::sweep_unreferenced_files).
#include <filesystem>
#include <optional>

#include "api/core_state.h"
#include "util/error.h"

namespace wrenpost::api {

// Runs under the open lock. `opened_at`: when this open began (a secrets file written since is
// left), or none to remove no file. A wipe that cannot be finished is logged and tried again at
// the next open; only a store that cannot be read fails the open.
Status finish_cut_short_work(const CoreState& state, std::optional<std::filesystem::file_time_type> opened_at);

}  // namespace wrenpost::api
