#include "store/cipher_vfs.h"

namespace wrenpost::store::cipher {

// Placeholder until the page codec lands: databases are plain SQLite files.
Result<const char*> register_vfs() { return static_cast<const char*>(nullptr); }

Status key_connection(sqlite3*, const char*, std::string_view) { return ok_status(); }

Result<std::vector<std::string>> integrity_check(sqlite3*, const char*) { return std::vector<std::string>{}; }

bool memory_security_on() { return false; }

}  // namespace wrenpost::store::cipher
