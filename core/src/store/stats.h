#pragma once
// Row counts and the storage figures of the settings screen.
#include <cstdint>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// All rows, soft-deleted messages included.
Result<std::int64_t> count_chats(const Store& store);
Result<std::int64_t> count_messages(const Store& store);
Result<std::int64_t> count_attachments(const Store& store);
Result<std::int64_t> count_contacts(const Store& store);

struct StorageStats {
  std::uint64_t db_bytes = 0;  // database files and the blobs folder
  std::int64_t messages = 0;
  std::int64_t chats = 0;
  std::int64_t attachments = 0;
  std::int64_t contacts = 0;
};

// Never fails: a count that cannot be read shows as 0.
StorageStats storage_stats(const Store& store);

}  // namespace wrenpost::store
