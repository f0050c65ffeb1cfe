/*
 * Adds up the references that the messages of one account or chat hold on each blob, takes those
 * sums off the stored counts, and deletes the blob rows left with none. The sums come from the
 * message and attachment rows, so those must still exist when this runs. Nothing is committed
 * here: the caller's transaction ties the release to the deletion that follows.
 */
#include "store/blob_refs.h"

#include <utility>

namespace wrenpost::store {

namespace {

// The names referenced by the doomed rows, each with how many references they hold on it.
constexpr const char* kReferencesOfAccount =
    "SELECT hash, count(*) FROM ("
    " SELECT raw_hash AS hash FROM messages WHERE account_id = ?1 AND raw_hash IS NOT NULL"
    " UNION ALL SELECT a.blob_hash FROM attachments a JOIN messages m ON m.id = a.message_id"
    " WHERE m.account_id = ?1 AND a.blob_hash IS NOT NULL) GROUP BY hash";
// UNION ALL keeps repeated hashes in both queries; a plain UNION would merge them and release too
// few references.
constexpr const char* kReferencesOfChat =
    "SELECT hash, count(*) FROM ("
    " SELECT raw_hash AS hash FROM messages WHERE chat_id = ?1 AND raw_hash IS NOT NULL"
    " UNION ALL SELECT a.blob_hash FROM attachments a JOIN messages m ON m.id = a.message_id"
    " WHERE m.chat_id = ?1 AND a.blob_hash IS NOT NULL) GROUP BY hash";

}  // namespace

Result<std::vector<std::string>> release_message_blobs(db::Connection& db, MessagesOf owner, std::int64_t id) {
  std::vector<std::pair<std::string, std::int64_t>> references;
  {
    db::Statement list =
        WP_TRY(db.prepare_cached(owner == MessagesOf::account ? kReferencesOfAccount : kReferencesOfChat));
    list.bind_int(1, id);
    while (WP_TRY(list.step())) references.emplace_back(list.column_text(0), list.column_int(1));
  }
  std::vector<std::string> unreferenced;
  // With two doomed references, a refcount of 3 drops to 1 and the row stays, while 2 drops to 0
  // and the hash is returned. A hash without a blob row is passed over.
  for (const auto& [hash, count] : references) {
    db::Statement release = WP_TRY(db.prepare_cached(
        "UPDATE blobs SET refcount = refcount - ?2 WHERE hash = ?1 RETURNING refcount"));
    release.bind_text(1, hash).bind_int(2, count);
    const bool found = WP_TRY(release.step());
    const bool last = found && release.column_int(0) <= 0;
    release.reset();
    if (!last) continue;
    db::Statement drop = WP_TRY(db.prepare_cached("DELETE FROM blobs WHERE hash = ?1"));
    drop.bind_text(1, hash);
    WP_TRY(drop.run());
    unreferenced.push_back(hash);
  }
  return unreferenced;
}

}  // namespace wrenpost::store
