#pragma once
// The sweep at open of files in the blobs folder that nothing stands for any more: blob files no
// row names (their rows went, or never came, before a crash let the file be removed) and the
// temporary files of writes cut short, in the blobs folder and beside secrets.bin.
#include <cstdint>
#include <filesystem>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

struct SweptFiles {
  std::uint64_t blobs = 0;
  std::uint64_t temporary = 0;
};

// Removes them, leaving every file last written at or after `opened_at`: such a file may belong
// to work begun since, whose row is not committed yet. Runs under the open lock, before any
// synchronisation or send of this process can write a blob. Fails only when the store cannot
// say which blobs it names; a file that cannot be removed is left for the next open.
Result<SweptFiles> sweep_unreferenced_files(const store::Store& store, std::filesystem::file_time_type opened_at);

}  // namespace wrenpost::api
