/*
 * Gives each test its own store in a temporary folder and writes rows to it with plain SQL, past
 * the store's own insert functions. SetUp opens the store, and every helper then takes the lock
 * for its own call, so a test should not hold the lock while calling one. The usual order is
 * account, chat, message, then search entry, each using the id from the step before.
 */
#include "support/store_fixture.h"

#include "support/insert_row.h"
#include "support/test_key.h"

namespace wrenpost::testing {

using db::Statement;

// A failed assertion here makes GoogleTest skip the test body, so the helpers can dereference
// store_ unchecked. The store is declared after dir_ and so is destroyed before its folder is
// removed.
void StoreTest::SetUp() {
  auto opened = store::Store::open(dir_.path(), kTestKey);
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  store_.emplace(std::move(opened).value());
}

// ASSERT_TRUE leaves only this helper; the calling test carries on with the failure recorded.
void StoreTest::sql(std::string_view batch) {
  auto db = store_->lock();
  auto done = db->exec(batch);
  ASSERT_TRUE(done.ok()) << done.error().full_text() << "\n" << batch;
}

// A failed query records a failure and yields -1, so -1 alone does not tell an error from a stored
// -1.
std::int64_t StoreTest::int_of(std::string_view query) {
  auto db = store_->lock();
  auto value = db->query_int(query);
  EXPECT_TRUE(value.ok()) << query << ": " << value.error().full_text();
  return value.value_or(-1);
}

// The markers keep a missing row and a NULL apart from empty text. A step that fails also reads as
// "<no row>", without a failure of its own.
std::string StoreTest::text_of(std::string_view query) {
  auto db = store_->lock();
  auto stmt = db->prepare(query);
  EXPECT_TRUE(stmt.ok()) << query;
  if (!stmt.ok() || !stmt->step().value_or(false)) return "<no row>";
  return stmt->is_null(0) ? "<null>" : stmt->column_text(0);
}

// The one bound value fills email, imap_user and smtp_user, as ?1 appears three times.
std::int64_t StoreTest::add_account(std::string_view email) {
  return insert_row(*store_->lock(),
                    "INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, "
                    "smtp_port, smtp_user, created_at) VALUES ('A', ?1, 'imap.example.org', 993, ?1, "
                    "'smtp.example.org', 465, ?1, '2024-01-01T00:00:00.000Z')",
                    [&](Statement& s) { s.bind_text(1, email); });
}

std::int64_t StoreTest::add_chat(std::int64_t account_id, std::string_view peer_key, std::string_view subject_key,
                                 std::string_view title) {
  return insert_row(*store_->lock(),
                    "INSERT INTO chats(account_id, peer_key, subject_key, title, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, '2024-01-01T00:00:00.000Z')",
                    [&](Statement& s) {
                      s.bind_int(1, account_id).bind_text(2, peer_key).bind_text(3, subject_key).bind_text(4, title);
                    });
}

std::int64_t StoreTest::add_message(const MessageRow& row) {
  return insert_row(
      *store_->lock(),
      "INSERT INTO messages(account_id, chat_id, mailbox_id, uid, message_id_hdr, date, folder_role, from_email, "
      "from_name, subject, snippet, body_text, is_read, is_draft, is_deleted, attachment_count, uidvalidity, fetched_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, '2024-01-01T00:00:00.000Z')",
      [&](Statement& s) {
        // Positions follow the column list of the INSERT, not the field order of MessageRow:
        // uidvalidity is declared fifth but bound as 17. A new column needs its place in all three
        // lists.
        s.bind_int(1, row.account_id)
            .bind_opt_int(2, row.chat_id)
            .bind_opt_int(3, row.mailbox_id)
            .bind_opt_int(4, row.uid)
            .bind_opt_text(5, row.message_id_hdr)
            .bind_text(6, row.date)
            .bind_text(7, row.folder_role)
            .bind_text(8, row.from_email)
            .bind_text(9, row.from_name)
            .bind_text(10, row.subject)
            .bind_text(11, row.snippet)
            .bind_text(12, row.body_text)
            .bind_int(13, row.is_read)
            .bind_int(14, row.is_draft)
            .bind_int(15, row.is_deleted)
            .bind_int(16, row.attachment_count)
            .bind_opt_int(17, row.uidvalidity);
      });
}

// Subject, sender and recipients stay empty, so a search can match this entry only through its
// body.
void StoreTest::add_fts(std::int64_t message_id, std::string_view body) {
  insert_row(*store_->lock(),
             "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, '', ?2, '', '')",
             [&](Statement& s) { s.bind_int(1, message_id).bind_text(2, body); });
}

}  // namespace wrenpost::testing
