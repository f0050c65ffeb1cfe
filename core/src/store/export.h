#pragma once
// The export behind the one-time conversion of a plain database: an encrypted copy of the whole
// database (every table with its rows, sqlite_sequence, indexes, the full-text table with its
// content, views and triggers) keyed as Store::open keys it.
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace wrenpost::store {

// Folds the plain database's WAL into it, then writes the encrypted copy to `target` (which must
// not exist yet, or be empty) and syncs it. The copy keeps `user_version`, so the migration of a
// converted version-1 database still adds `is_bulk`. The key text must be 64 hexadecimal
// characters; it never appears in SQL or in the target's URI.
Status export_encrypted(const std::filesystem::path& plain, const std::filesystem::path& target,
                        std::string_view key_text);

}  // namespace wrenpost::store
