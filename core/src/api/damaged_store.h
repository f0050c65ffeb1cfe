#pragma once
// The start-up check that never lets a new, empty database take the place of a lost one.
#include <filesystem>

#include "secret/secret_store.h"
#include "util/error.h"

namespace wrenpost::api {

// Fails (kind damaged) when `wrenpost.db` is missing or empty while the data folder shows an
// earlier store: blob files, a database key in its secrets.bin, or (beside an empty database) a
// key in the credential store. A first start cut short before its database took its name (the
// new file still there) is no damage. Reads only.
Status refuse_damaged_store(const std::filesystem::path& data_dir, const secret::SecretStore& secrets);

// Before the key of a new database is made: marks that the database is being made, so that a
// start cut short between the key and the database is told from a store that lost its file.
Status mark_database_creation(const std::filesystem::path& data_dir);

}  // namespace wrenpost::api
