/*
 * Derives a chat's summary from its live messages and writes it over the stored one, so running it
 * again repairs the row instead of adding to it. Three reads come first (totals, newest message,
 * the account's own address), then the update, and then either the removal of an empty chat or the
 * settling of its title. The steps see one consistent state only while the caller holds the lock
 * or a transaction around them.
 */
#include "store/chat_counters.h"

#include <optional>
#include <string>

#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::store {

namespace {

struct Aggregate {
  std::int64_t count = 0;
  std::int64_t unread = 0;
  std::optional<std::string> last_at;
  bool has_attachments = false;
};

// Its date is left out because Aggregate's last_at already holds it: the query behind this orders
// by the same column that max(date) reads.
struct Newest {
  std::string snippet;
  std::string body_text;
  std::string from_email;
};

struct Oldest {
  std::string from_name;
  std::string from_email;
  std::string subject;
};

// Without GROUP BY the query yields one row even when no message matches. The sum and the
// attachment maximum are NULL then and coalesce turns them into 0, while last_at stays empty.
Result<Aggregate> aggregate(db::Connection& db, std::int64_t chat_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT count(*), "
      "coalesce(sum(is_read = 0 AND folder_role = 'inbox' AND is_draft = 0), 0), "
      "max(date), "
      "coalesce(max(attachment_count > 0), 0) "
      "FROM messages WHERE chat_id = ?1 AND is_deleted = 0"));
  stmt.bind_int(1, chat_id);
  if (!WP_TRY(stmt.step())) return Error("query returned no rows");
  return Aggregate{stmt.column_int(0), stmt.column_int(1), stmt.column_opt_text(2), stmt.column_int(3) != 0};
}

Result<std::optional<Newest>> newest(db::Connection& db, std::int64_t chat_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT snippet, body_text, from_email FROM messages WHERE chat_id = ?1 AND is_deleted = 0 "
      "ORDER BY date DESC LIMIT 1"));
  stmt.bind_int(1, chat_id);
  if (!WP_TRY(stmt.step())) return std::optional<Newest>();
  return std::optional<Newest>(Newest{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
}

// Also the check that the chat exists: the aggregate succeeds for an unknown id, but this lookup
// finds no row and its error ends the recompute before the first write.
Result<std::string> account_email(db::Connection& db, std::int64_t chat_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT email FROM accounts WHERE id = (SELECT account_id FROM chats WHERE id = ?1)"));
  stmt.bind_int(1, chat_id);
  if (!WP_TRY(stmt.step())) return Error("query returned no rows");
  return stmt.column_text(0);
}

Result<std::optional<Oldest>> oldest(db::Connection& db, std::int64_t chat_id) {
  db::Statement stmt = WP_TRY(db.prepare_cached(
      "SELECT from_name, from_email, subject FROM messages WHERE chat_id = ?1 AND is_deleted = 0 "
      "ORDER BY date ASC LIMIT 1"));
  stmt.bind_int(1, chat_id);
  if (!WP_TRY(stmt.step())) return std::optional<Oldest>();
  return std::optional<Oldest>(Oldest{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
}

// A title the recompute may overwrite: blank, or the exact group placeholder.
bool is_replaceable_title(std::string_view title) {
  return util::is_blank(title) || title == kGroupChatPlaceholder;
}

std::string title_from(const Oldest& message) {
  if (!util::is_blank(message.from_name)) return message.from_name;
  if (!util::is_blank(message.subject)) return util::clean_subject(message.subject);
  return message.from_email;
}

Status settle_title(db::Connection& db, std::int64_t chat_id) {
  // The title first: most chats have one of their own, and then the oldest message is not needed.
  db::Statement current = WP_TRY(db.prepare_cached("SELECT title FROM chats WHERE id = ?1"));
  current.bind_int(1, chat_id);
  if (!WP_TRY(current.step())) return Error("query returned no rows");
  std::string title = current.column_text(0);
  // The title has been copied out, so the read can end before the same row is updated.
  current.reset();
  if (!is_replaceable_title(title)) return ok_status();
  auto first = WP_TRY(oldest(db, chat_id));
  // With no live message to name the chat after, the title stays as it is.
  if (!first) return ok_status();

  db::Statement update = WP_TRY(db.prepare_cached("UPDATE chats SET title = ?2 WHERE id = ?1"));
  update.bind_int(1, chat_id).bind_text(2, title_from(*first));
  return update.run();
}

}  // namespace

// Holds the lock across all the statements, so no other user of the store's connection gets
// between the reads and the writes.
Status recompute_chat(const Store& store, std::int64_t chat_id) {
  auto db = store.lock();
  return recompute_chat(*db, chat_id);
}

Status recompute_chat(db::Connection& db, std::int64_t chat_id) {
  Aggregate totals = WP_TRY(aggregate(db, chat_id));
  auto last = WP_TRY(newest(db, chat_id));
  std::string own = WP_TRY(account_email(db, chat_id));

  bool from_me = false;
  // A view into the strings of `last`, which therefore has to outlive the update below. It stays
  // empty when there is no live message.
  std::string_view preview_source;
  if (last) {
    // Both sides are normalised, so a mere difference in spelling that normalize_email evens out
    // does not make the user's own message look like someone else's.
    from_me = util::normalize_email(last->from_email) == util::normalize_email(own);
    preview_source = util::is_blank(last->snippet) ? std::string_view(last->body_text) : std::string_view(last->snippet);
  }

  {
    db::Statement update = WP_TRY(db.prepare_cached(
        "UPDATE chats SET message_count = ?2, unread_count = ?3, last_message_at = ?4, last_from_me = ?5, "
        "has_attachments = ?6, last_preview = ?7 WHERE id = ?1"));
    update.bind_int(1, chat_id)
        .bind_int(2, totals.count)
        .bind_int(3, totals.unread)
        .bind_opt_text(4, totals.last_at)
        .bind_bool(5, from_me)
        .bind_bool(6, totals.has_attachments)
        .bind_text(7, util::preview_text(preview_source, kChatPreviewChars));
    WP_TRY(update.run());
  }

  // The count covers live messages only: a chat with three messages, all soft-deleted, has a count
  // of 0 and is dropped.
  if (totals.count == 0) {
    // The soft-deleted messages still filed here stay, only unfiled: a deleted letter is still
    // answered by its raw source, and its dedup key keeps a later sync from storing it again
    // (chat_id would otherwise cascade them away with the chat).
    db::Statement detach = WP_TRY(db.prepare_cached("UPDATE messages SET chat_id = NULL WHERE chat_id = ?1"));
    detach.bind_int(1, chat_id);
    WP_TRY(detach.run());
    db::Statement drop = WP_TRY(db.prepare_cached("DELETE FROM chats WHERE id = ?1"));
    drop.bind_int(1, chat_id);
    return drop.run();
  }
  return settle_title(db, chat_id);
}

}  // namespace wrenpost::store
