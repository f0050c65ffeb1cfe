#include "api/blob_sweep.h"

#include <string>
#include <system_error>
#include <vector>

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

struct Found {
  std::vector<fs::path> blobs;  // named like a blob
  std::vector<fs::path> temporary;
};

void list_files(const fs::path& root, fs::file_time_type opened_at, Found& found) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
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
}

}  // namespace

Result<SweptFiles> sweep_unreferenced_files(const store::Store& store, fs::file_time_type opened_at) {
  Found found;
  list_files(store.data_dir() / "blobs", opened_at, found);
  const fs::path secrets_temp = store.data_dir() / "secrets.tmp";
  if (fs::exists(secrets_temp) && older_than(secrets_temp, opened_at)) found.temporary.push_back(secrets_temp);

  SweptFiles swept;
  for (const fs::path& file : found.temporary) swept.temporary += remove_file(file);

  const auto counted = WP_TRY(store::counted_blob_names(store));
  std::vector<fs::path> unnamed;
  for (const fs::path& file : found.blobs)
    if (!counted.contains(file.filename().string()) && older_than(file, opened_at)) unnamed.push_back(file);
  if (unnamed.empty()) return swept;
  // A message row naming a blob without its counted row would be a fault of its own; its file
  // is kept all the same.
  const auto named = WP_TRY(store::blob_names_in_message_rows(store));
  for (const fs::path& file : unnamed)
    if (!named.contains(file.filename().string())) swept.blobs += remove_file(file);
  return swept;
}

}  // namespace wrenpost::api
