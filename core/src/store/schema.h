#pragma once
// The database schema: every table, the full-text table and the indexes, at version 4.
#include <cstdint>
#include <string_view>

namespace wrenpost::store {

// user_version of a database with this schema. Version 3 added the records of work that a crash
// may cut short (secrets of deleted accounts, the wipe under way), version 4 the letters in
// flight; an older database gains them, empty, through the schema batch.
inline constexpr std::int64_t kSchemaVersion = 4;

// One batch creating every table and index that does not exist yet; existing ones stay as they are.
std::string_view schema_batch();

// Indexes this version's databases gained for speed alone (no table or column changed): created
// on every open of a database at this version that lacks them, and with the schema.
std::string_view added_indexes_batch();

}  // namespace wrenpost::store
