#pragma once
// The page codec: a SQLite VFS shim over the system SQLite that stores database files in the
// SQLCipher 4 format at its default settings (4096-byte pages, 80 reserved bytes per page,
// AES-256-CBC + HMAC-SHA512, PBKDF2-HMAC-SHA512 with 256000 iterations for passphrases).
//
// Files opened through this VFS are encrypted databases: the main file, its WAL and its rollback
// journal. Temporary files are refused while a keyed database is open (SQLCipher never encrypts
// them, so every connection keeps temp_store in memory), and memory-mapped reads are off.
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace wrenpost::db::cipher {

// Name of the codec VFS ("wrenpost-cipher").
inline constexpr const char* kVfsName = "wrenpost-cipher";

// Registers the codec VFS and the zeroing allocator (once per process); returns the VFS name.
Result<const char*> register_vfs();

// Keys a database of an open connection (schema "main" or an attached name) opened through the
// codec VFS. Key forms as SQLCipher's PRAGMA key: x'<64 hex>' raw key, x'<96 hex>' raw key and
// salt, anything else a passphrase. Sets the 80 reserve bytes before the first write. Keying is
// lazy: a wrong key shows at the first read.
Status key_connection(sqlite3* db, const char* schema, std::string_view key_spec);

// Re-checks the HMAC of every page of the main file; one text per failing page
// ("HMAC verification failed for page N"). Empty when every page is sound.
Result<std::vector<std::string>> integrity_check(sqlite3* db, const char* schema);

// True once cipher_memory_security is on: SQLite's allocator zeroes every block it frees.
bool memory_security_on();

}  // namespace wrenpost::db::cipher
