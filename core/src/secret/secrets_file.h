#pragma once
// secrets.bin: the file fallback of the credential store, one compact JSON object from credential
// user names to secret texts, readable by the current user only.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/records.h"
#include "util/error.h"

namespace wrenpost::secret {

using model::SecretsMap;

// Wipes every value, then empties the map.
void wipe(SecretsMap& map);

// The whole file. A missing file is an empty map; a file that cannot be read or is not a JSON
// object of strings is an error (its content never appears in the error text).
Result<SecretsMap> read_secrets_file(const std::filesystem::path& data_dir);
// Rewrites the whole file through secrets.tmp (0600, flushed to the disk) and a rename.
Status write_secrets_file(const std::filesystem::path& data_dir, const SecretsMap& map);

// Reads, changes and rewrites the file under one process-wide lock, so that concurrent writers
// never drop each other's members. A file that cannot be read is left as it is.
Status update_secrets_file(const std::filesystem::path& data_dir, const std::function<void(SecretsMap&)>& change);

// One member.
Result<std::optional<std::string>> file_get(const std::filesystem::path& data_dir, std::string_view user);
Status file_set(const std::filesystem::path& data_dir, std::string_view user, std::string_view value);

}  // namespace wrenpost::secret
