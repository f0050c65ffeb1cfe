#pragma once
// The database schema: every table, the full-text table and the indexes, at version 2.
#include <cstdint>
#include <string_view>

namespace wrenpost::store {

// user_version of a database with this schema.
inline constexpr std::int64_t kSchemaVersion = 2;

// One batch creating every table and index that does not exist yet; existing ones stay as they are.
std::string_view schema_batch();

// Indexes this version's databases gained for speed alone (no table or column changed): created
// on every open of a database at this version that lacks them, and with the schema.
std::string_view added_indexes_batch();

}  // namespace wrenpost::store
