#pragma once
// Reads an encrypted database's write-ahead log and its wal-index header from disk, as another
// program of the same file format would, and says what does not hold: the stored checksum chain
// over the committed frames, and the header naming the checksum stored in the last of them.
#include <filesystem>
#include <string>

namespace wrenpost::testing {

// Empty when the log and the header agree; otherwise the first fault found.
std::string wal_index_fault(const std::filesystem::path& database);

}  // namespace wrenpost::testing
