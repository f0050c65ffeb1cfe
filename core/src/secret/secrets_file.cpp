#include "secret/secrets_file.h"

#include <mutex>

#include <nlohmann/json.hpp>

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
  SecretsMap map;
  if (!content) return map;
  WipeOnExit wipe_content(*content);
  // The parser's own message quotes the bytes it stopped at, which may be part of a secret.
  const Error bad("файл secrets.bin повреждён: ожидался JSON-объект строк");
  nlohmann::json doc = nlohmann::json::parse(*content, nullptr, false);
  if (!doc.is_object()) return bad;
  for (auto& [name, value] : doc.items()) {
    if (!value.is_string()) {
      wipe(map);
      return bad;
    }
    map.emplace(name, value.get_ref<const std::string&>());
    secret::wipe(value.get_ref<std::string&>());
  }
  return map;
}

Status write_secrets_file(const fs::path& data_dir, const SecretsMap& map) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [name, value] : map) doc[name] = value;
  std::string text = doc.dump();
  WipeOnExit wipe_text(text);
  for (auto& [name, value] : doc.items()) secret::wipe(value.get_ref<std::string&>());
  return util::write_file_durably(file_path(data_dir), data_dir / "secrets.tmp", text, 0600);
}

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
  if (auto it = map.find(user); it != map.end()) out = it->second;
  wipe(map);
  return out;
}

Status file_set(const fs::path& data_dir, std::string_view user, std::string_view value) {
  return update_secrets_file(data_dir, [&](SecretsMap& map) {
    auto [it, inserted] = map.try_emplace(std::string(user));
    if (!inserted) secret::wipe(it->second);
    it->second.assign(value);
  });
}

}  // namespace wrenpost::secret
