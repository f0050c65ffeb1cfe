#include "api/blob_sweep.h"

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>

#include "blob/blob_store.h"
#include "store/unfinished_work.h"

namespace wrenpost::api {

namespace fs = std::filesystem;

namespace {

// Files that were there before the open began.
bool older_than(const fs::path& file, fs::file_time_type opened_at) {
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(file, ec);
  return !ec && written < opened_at;
}

bool remove_file(const fs::path& file) {
  std::error_code ec;
  return fs::remove(file, ec) && !ec;
}

// The blob files the counted names leave out and that are older than the open.
std::vector<fs::path> uncounted(const SweepCandidates& found, const std::unordered_set<std::string>& counted,
                                fs::file_time_type opened_at) {
  std::vector<fs::path> out;
  for (const fs::path& file : found.blobs)
    if (!counted.contains(file.filename().string()) && older_than(file, opened_at)) out.push_back(file);
  return out;
}

}  // namespace

SweepCandidates find_sweep_candidates(const fs::path& blobs_root, fs::file_time_type opened_at) {
  SweepCandidates found;
  std::error_code ec;
  fs::recursive_directory_iterator it(blobs_root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.ends_with(".tmp")) {
      if (older_than(path, opened_at)) found.temporary.push_back(path);
    } else if (blob::is_blob_name(name)) {
      found.blobs.push_back(path);
    }
  }
  return found;
}

Result<SweptFiles> remove_unnamed_files(const store::Store& store, std::shared_mutex& gate,
                                        const SweepCandidates& found, fs::file_time_type opened_at) {
  SweptFiles swept;
  // Read beside the writers first: in the usual case every file is counted and the gate is never
  // taken alone. A file counted here is kept whatever happens to its rows meanwhile.
  if (found.temporary.empty() && uncounted(found, WP_TRY(store::counted_blob_names(store)), opened_at).empty())
    return swept;

  std::unique_lock alone(gate);
  // A temporary file a writer has taken over since is newer than the open by now.
  for (const fs::path& file : found.temporary)
    if (older_than(file, opened_at)) swept.temporary += remove_file(file);
  const std::vector<fs::path> unnamed = uncounted(found, WP_TRY(store::counted_blob_names(store)), opened_at);
  if (unnamed.empty()) return swept;
  // A message row naming a blob without its counted row would be a fault of its own; its file
  // is kept all the same.
  const auto named = WP_TRY(store::blob_names_in_message_rows(store));
  for (const fs::path& file : unnamed)
    if (!named.contains(file.filename().string())) swept.blobs += remove_file(file);
  return swept;
}

Result<SweptFiles> sweep_unreferenced_files(const store::Store& store, std::shared_mutex& gate,
                                            fs::file_time_type opened_at) {
  return remove_unnamed_files(store, gate, find_sweep_candidates(store.data_dir() / "blobs", opened_at), opened_at);
}

bool remove_cut_short_secrets_file(const fs::path& data_dir, fs::file_time_type opened_at) {
  const fs::path temp = data_dir / "secrets.tmp";
  std::error_code ec;
  return fs::exists(temp, ec) && older_than(temp, opened_at) && remove_file(temp);
}

}  // namespace wrenpost::api
