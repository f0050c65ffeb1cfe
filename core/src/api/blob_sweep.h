#pragma once
// The sweep of files in the blobs folder that nothing stands for any more: blob files no row
// names (their rows went, or never came, before a crash let the file be removed) and the
// temporary files of writes cut short. It runs after the open, beside the program's other work
// (Core::sweep_unreferenced_files), so it never removes a file another writer may still name:
// - a file last written at or after the open is left, as it may belong to work begun since;
// - a file is removed only while the store gate is held alone, after the names are read under
//   it. Every store step holds the gate shared and first confirms that the files its rows will
//   name are there (ingest), so a file is either named by a committed row when the names are
//   read, or its message is refused and fetched again.
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <vector>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

struct SweptFiles {
  std::uint64_t blobs = 0;
  std::uint64_t temporary = 0;
};

// What the walk of the folder found: every file named like a blob, and the temporary files last
// written before the open.
struct SweepCandidates {
  std::vector<std::filesystem::path> blobs;
  std::vector<std::filesystem::path> temporary;
};

// Walks the blobs folder without any lock: each file is looked at again before it goes.
SweepCandidates find_sweep_candidates(const std::filesystem::path& blobs_root,
                                      std::filesystem::file_time_type opened_at);

// Removes the candidates that nothing names and that are still older than `opened_at`; the gate is
// taken alone only when there is one to remove. Fails only when the store cannot say which blobs
// it names; a file that cannot be removed is left for the next sweep.
Result<SweptFiles> remove_unnamed_files(const store::Store& store, std::shared_mutex& gate,
                                        const SweepCandidates& found, std::filesystem::file_time_type opened_at);

// Both: the walk, then the removal.
Result<SweptFiles> sweep_unreferenced_files(const store::Store& store, std::shared_mutex& gate,
                                            std::filesystem::file_time_type opened_at);

// The temporary file of a secrets write cut short, when it is older than `opened_at`: a lone
// file, removed at the open before anything can write secrets. True when it went.
bool remove_cut_short_secrets_file(const std::filesystem::path& data_dir, std::filesystem::file_time_type opened_at);

}  // namespace wrenpost::api
