/*
 * Builds a store and a blob store under one test key in a temporary folder, and writes rows by
 * plain SQL so that tests decide the exact values. The row writers go through insert_row while
 * holding the store's lock, and return the new id or -1. The SQL helpers take the same lock, so a
 * caller must not already hold it.
 */
#include "support/mail_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/insert_row.h"

namespace wrenpost::testing {

MailStore::MailStore() {
  std::filesystem::create_directories(dir_.path() / "blobs");
  auto opened = store::Store::open(dir_.path(), kTestKey);
  // A gtest ASSERT cannot be used in a constructor, so a failed open throws and no test runs on a
  // half-built fixture.
  if (!opened.ok()) throw std::runtime_error(opened.error().full_text());
  store_.emplace(std::move(opened).value());
  auto blobs = blob::BlobStore::create(dir_.path(), kTestKey);
  if (!blobs.ok()) throw std::runtime_error(blobs.error().full_text());
  blobs_.emplace(std::move(blobs).value());
}

std::int64_t MailStore::add_account(const std::string& email) {
  // The object lock() returns lives until the full expression ends, so the insert and the reading
  // of its id happen under one lock.
  return insert_row(*store_->lock(),
                    "INSERT INTO accounts(display_name, email, imap_host, imap_port, imap_user, smtp_host, "
                    "smtp_port, smtp_user, created_at) VALUES (?1, ?1, 'imap.test', 993, ?1, 'smtp.test', 587, ?1, "
                    "'2024-01-01T00:00:00.000Z')",
                    [&](db::Statement& s) { s.bind_text(1, email); });
}

std::int64_t MailStore::add_chat(std::int64_t account_id, const std::string& peer_key, const std::string& subject_key,
                                 const std::string& title, bool archived) {
  return insert_row(*store_->lock(),
                    "INSERT INTO chats(account_id, peer_key, subject_key, title, is_archived, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, '2024-01-01T00:00:00.000Z')",
                    [&](db::Statement& s) {
                      s.bind_int(1, account_id).bind_text(2, peer_key).bind_text(3, subject_key).bind_text(4, title);
                      s.bind_bool(5, archived);
                    });
}

std::int64_t MailStore::add_message(const Row& row) {
  // Kept for both inserts, so that other users of the lock never see the message without its
  // search entry.
  auto db = store_->lock();
  const std::int64_t id = insert_row(
      *db,
      "INSERT INTO messages(account_id, chat_id, subject, body_text, from_name, from_email, to_json, date, "
      "snippet, message_id_hdr, raw_hash, is_deleted, is_read, fetched_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, '2024-01-01T00:00:00.000Z')",
      [&](db::Statement& s) {
        s.bind_int(1, row.account_id).bind_opt_int(2, row.chat_id).bind_text(3, row.subject).bind_text(4, row.body);
        s.bind_text(5, row.from_name).bind_text(6, row.from_email).bind_text(7, row.to_json).bind_text(8, row.date);
        s.bind_text(9, row.snippet).bind_opt_text(10, row.message_id_hdr).bind_opt_text(11, row.raw_hash);
        s.bind_bool(12, row.is_deleted).bind_bool(13, row.is_read);
      });
  // The message id doubles as the rowid here, which ties the two rows together. The recipients
  // text goes only into this row, so a test can set it independently of to_json.
  insert_row(*db, "INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (?1, ?2, ?3, ?4, ?5)",
             [&](db::Statement& s) {
               s.bind_int(1, id).bind_text(2, row.subject).bind_text(3, row.body).bind_text(4, row.from_name);
               s.bind_text(5, row.recipients);
             });
  return id;
}

void MailStore::exec(const std::string& sql) {
  auto db = store_->lock();
  auto done = db->exec(sql);
  // A fatal assertion leaves only this function; the calling test carries on unless it checks for
  // the failure itself.
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().full_text();
}

std::int64_t MailStore::query_int(const std::string& sql) {
  auto db = store_->lock();
  auto value = db->query_int(sql);
  EXPECT_TRUE(value.ok()) << sql << ": " << value.error().full_text();
  // A query may also yield -1 by itself; the failed expectation above is what marks an error.
  return value.value_or(-1);
}

}  // namespace wrenpost::testing
