#include "store/search.h"

#include "db/row_reader.h"
#include "store/search_rank.h"

namespace wrenpost::store {

namespace {

SearchHitDto read_hit(db::RowReader& row) {
  SearchHitDto hit;
  hit.message_id = row.integer(0);
  hit.chat_id = row.opt_integer(1);
  hit.chat_title = row.opt_text(2).value_or("");
  hit.subject = row.text(3);
  hit.snippet = row.opt_text(4).value_or("");
  hit.date = row.text(5);
  hit.from_name = row.text(6);
  return hit;
}

}  // namespace

Result<std::vector<SearchHitDto>> search_messages(const Store& store, std::string_view fts_query,
                                                  std::optional<std::int64_t> account_id, std::int64_t limit,
                                                  std::int64_t offset) {
  auto db = store.lock();
  // The full-text table drives the loop (CROSS JOIN): the window's check runs before the message
  // row is read, and a row is only remembered once it passed every condition. Equal scores keep
  // the order of their ids, as FTS5's own ranking does.
  db::Statement stmt = WP_TRY(db->prepare_cached(
      "SELECT m.id, m.chat_id, c.title, m.subject, "
      "snippet(messages_fts, 1, '<b>', '</b>', '…', 24), m.date, m.from_name, "
      "rank_window(messages_fts, ?5, 1) AS score "
      "FROM messages_fts CROSS JOIN messages m ON m.id = messages_fts.rowid "
      "LEFT JOIN chats c ON c.id = m.chat_id "
      "WHERE messages_fts MATCH ?1 AND rank_window(messages_fts, ?5) "
      "AND m.is_deleted = 0 AND (?2 IS NULL OR m.account_id = ?2) "
      "ORDER BY score, m.id LIMIT ?3 OFFSET ?4"));
  stmt.bind_text(1, fts_query).bind_opt_int(2, account_id).bind_int(3, limit).bind_int(4, offset);
  stmt.bind_int(5, rank_window_size(limit, offset));
  return db::read_rows<SearchHitDto>(stmt, "search", read_hit);
}

Result<std::vector<SearchHitDto>> recent_messages(const Store& store, std::optional<std::int64_t> account_id,
                                                  std::int64_t limit, std::int64_t offset) {
  // Two texts rather than "?1 IS NULL OR": with an account the index on (account_id, date) gives
  // the order without sorting the whole table.
#define WP_RECENT_SELECT                                                                   \
  "SELECT m.id, m.chat_id, c.title, m.subject, "                                          \
  "substr(coalesce(nullif(m.snippet, ''), m.body_text), 1, 120), m.date, m.from_name "    \
  "FROM messages m LEFT JOIN chats c ON c.id = m.chat_id WHERE m.is_deleted = 0 "
  auto db = store.lock();
  db::Statement stmt = WP_TRY(db->prepare_cached(
      account_id ? WP_RECENT_SELECT "AND m.account_id = ?1 ORDER BY m.date DESC LIMIT ?2 OFFSET ?3"
                 : WP_RECENT_SELECT "AND ?1 IS NULL ORDER BY m.date DESC LIMIT ?2 OFFSET ?3"));
#undef WP_RECENT_SELECT
  stmt.bind_opt_int(1, account_id).bind_int(2, limit).bind_int(3, offset);
  return db::read_rows<SearchHitDto>(stmt, "recent_messages", read_hit);
}

}  // namespace wrenpost::store
