/*
 * Counts whole tables for the settings figures. Each count goes through one helper that takes the
 * store's lock, runs a fixed statement and lets the lock go on return. The mutex is not recursive,
 * so a caller already holding the lock would deadlock here.
 */
#include "store/stats.h"

namespace wrenpost::store {

namespace {

// `sql` is one of the fixed count statements below, never built from input.
Result<std::int64_t> count_rows(const Store& store, std::string_view sql) {
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(sql));
  if (!WP_TRY(stmt.step())) return Error("query returned no rows");
  return stmt.column_int(0);
}

}  // namespace

Result<std::int64_t> count_chats(const Store& store) { return count_rows(store, "SELECT count(*) FROM chats"); }
Result<std::int64_t> count_messages(const Store& store) { return count_rows(store, "SELECT count(*) FROM messages"); }
Result<std::int64_t> count_attachments(const Store& store) {
  return count_rows(store, "SELECT count(*) FROM attachments");
}
Result<std::int64_t> count_contacts(const Store& store) { return count_rows(store, "SELECT count(*) FROM contacts"); }

StorageStats storage_stats(const Store& store) {
  StorageStats stats;
  stats.db_bytes = store.storage_bytes();
  // Each count locks on its own, so a write can land between two of them: the figures need not
  // describe one moment.
  stats.messages = count_messages(store).value_or(0);
  stats.chats = count_chats(store).value_or(0);
  stats.attachments = count_attachments(store).value_or(0);
  stats.contacts = count_contacts(store).value_or(0);
  return stats;
}

}  // namespace wrenpost::store
