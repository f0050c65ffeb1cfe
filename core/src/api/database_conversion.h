#pragma once
// The one-time conversion of a plain SQLite `wrenpost.db` into an encrypted one.
#include <filesystem>
#include <functional>
#include <string_view>

#include "secret/secret_store.h"
#include "util/error.h"

namespace wrenpost::api {

// Writes an encrypted copy of the plain database at `plain` to `target`, keyed with the key text
// as the store keys its database. Default: the store's export.
using DatabaseExporter =
    std::function<Status(const std::filesystem::path& plain, const std::filesystem::path& target, std::string_view key)>;

// The moments after which the conversion's work is durable; a test seam for crash tests.
enum class ConversionStep { exported, backed_up, companions_removed, swapped };
using ConversionCheckpoint = std::function<void(ConversionStep)>;

struct ConversionFiles {
  explicit ConversionFiles(const std::filesystem::path& data_dir);
  std::filesystem::path database, encrypted_temp, backup, backup_temp, wal, shm;
};

// When `wrenpost.db` is a plain SQLite file: exports it encrypted to `wrenpost.enc-tmp`, keeps the
// plain file as `wrenpost.db-plain-backup` and renames the encrypted copy over `wrenpost.db`.
// At every moment `wrenpost.db` is either the old plain file or the complete, synced encrypted
// one; a run cut short is redone from the start by the next. Anything else at the path is left.
Status convert_plain_database(const std::filesystem::path& data_dir, const secret::SecretStore& secrets,
                              const DatabaseExporter& exporter, const ConversionCheckpoint& checkpoint = {});

}  // namespace wrenpost::api
