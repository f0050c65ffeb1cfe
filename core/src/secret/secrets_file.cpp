/*
 * Keeps secrets.bin as one map that is read and rewritten whole. file_set goes through
 * update_secrets_file, which holds the lock across read, change and write; file_get takes no lock.
 * The JSON text and the maps used inside these functions are wiped after use, while a map returned
 * by read_secrets_file is the caller's to wipe.
 */
#include "secret/secrets_file.h"

#include <mutex>

#include "secret/wipe.h"
#include "util/durable_file.h"

namespace wrenpost::secret {
namespace fs = std::filesystem;

namespace {

std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

fs::path file_path(const fs::path& data_dir) { return data_dir / "secrets.bin"; }

}  // namespace

void wipe(SecretsMap& map) {
  for (auto& [name, value] : map) secret::wipe(value);
  map.clear();
}

Result<SecretsMap> read_secrets_file(const fs::path& data_dir) {
  auto content = WP_TRY(util::read_file_if_exists(file_path(data_dir)));
  if (!content) return SecretsMap();
  WipeOnExit wipe_content(*content);
  auto parsed = model::parse_secrets_map(*content);
  // The reader's message may quote the bytes it stopped at, which may be part of a secret.
  if (!parsed.ok()) return Error("файл secrets.bin повреждён: ожидался JSON-объект строк");
  return std::move(*parsed);
}

// Takes no lock, and the temporary name is fixed, so concurrent calls would share secrets.tmp;
// update_secrets_file calls it with the lock held.
Status write_secrets_file(const fs::path& data_dir, const SecretsMap& map) {
  std::string text = model::serialize_secrets_map(map);
  WipeOnExit wipe_text(text);
  return util::write_file_durably(file_path(data_dir), data_dir / "secrets.tmp", text, 0600);
}

// The mutex is not recursive: `change` must not call file_set or this function.
Status update_secrets_file(const fs::path& data_dir, const std::function<void(SecretsMap&)>& change) {
  std::lock_guard lock(file_mutex());
  auto map = WP_TRY(read_secrets_file(data_dir));
  change(map);
  Status written = write_secrets_file(data_dir, map);
  wipe(map);
  return written;
}

Result<std::optional<std::string>> file_get(const fs::path& data_dir, std::string_view user) {
  auto map = WP_TRY(read_secrets_file(data_dir));
  std::optional<std::string> out;
  if (auto it = map.find(std::string(user)); it != map.end()) out = it->second;
  wipe(map);
  return out;
}

Status file_set(const fs::path& data_dir, std::string_view user, std::string_view value) {
  return update_secrets_file(data_dir, [&](SecretsMap& map) {
    auto [it, inserted] = map.try_emplace(std::string(user));
    // Assigning alone could leave the tail of a longer old value in the buffer.
    if (!inserted) secret::wipe(it->second);
    it->second.assign(value);
  });
}

}  // namespace wrenpost::secret
