/*
 * Builds message texts and puts them into the core's store. A Letter passes through letter_text to
 * ingest_raw, which parses it and calls the core's ingest; text from letter_with_attachment can be
 * given to ingest_raw directly. The account must exist first, and its id comes from
 * add_test_account. Failed checks mark the test as failed but let the caller run on.
 */
#include "support/mail_fixture.h"

#include <gtest/gtest.h>

#include "mime/parse.h"
#include "util/encoding.h"

namespace wrenpost::testing {

std::string letter_text(const Letter& l) {
  std::string text = "From: " + l.from + "\r\nTo: " + l.to + "\r\nSubject: " + l.subject + "\r\nDate: " + l.date + "\r\n";
  // Both headers are left out when empty, so a letter can be made without an identity or without a
  // parent to thread under.
  if (!l.message_id.empty()) text += "Message-ID: " + l.message_id + "\r\n";
  if (!l.in_reply_to.empty()) text += "In-Reply-To: " + l.in_reply_to + "\r\n";
  // The text is inserted as it stands, so without a final CRLF its last line would run into the
  // MIME-Version header.
  text += l.extra_headers;
  text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + l.body + "\r\n";
  return text;
}

std::int64_t add_test_account(const api::Core& core, const std::string& email) {
  api::AccountConfig config{email, email, "Я", "custom",
                            {"imap.invalid", 993, api::Security::tls, email},
                            {"smtp.invalid", 465, api::Security::tls, email}};
  auto id = core.create_account(config);
  // EXPECT_TRUE evaluates the streamed error text only on failure, so error() is not touched when
  // there is an id. After a failure the caller gets 0.
  EXPECT_TRUE(id.ok()) << id.error().full_text();
  return id.value_or(0);
}

api::IngestResult ingest_letter(const api::Core& core, std::int64_t account, const std::string& own_email,
                                const Letter& letter, const std::string& role, bool read) {
  return ingest_raw(core, account, own_email, letter_text(letter), role, read);
}

// The Message-ID hashes the file name, which keeps it plain ASCII even for a Cyrillic name. Two
// letters with the same file name share an ID even if their contents differ. Neither the file name
// nor the content type is escaped, so a quote in the name would end the parameter early.
std::string letter_with_attachment(const std::string& filename, const std::string& content_type,
                                   const std::string& content) {
  return "From: Пётр <peer@example.org>\r\nTo: me@example.test\r\nSubject: Файл\r\n"
         "Date: Mon, 5 Feb 2024 10:00:00 +0000\r\nMessage-ID: <file-" + util::sha256_hex(filename) +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nсм. вложение\r\n"
         "--b1\r\nContent-Type: " + content_type + "\r\nContent-Disposition: attachment; filename=\"" + filename +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + util::base64_encode(content) + "\r\n--b1--\r\n";
}

// ASSERT_TRUE leaves only this function, so a caller that depends on the SQL must check for a
// fatal failure itself.
void store_sql(const api::Core& core, const std::string& sql) {
  auto db = core.store().lock();
  auto done = db->exec(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().full_text();
}

api::IngestResult ingest_raw(const api::Core& core, std::int64_t account, const std::string& own_email,
                             std::string raw, const std::string& role, bool read) {
  api::IngestInput input;
  input.account_id = account;
  input.own_email = own_email;
  input.folder_role = role;
  input.raw = std::move(raw);
  auto parsed = mime::parse_message(input.raw, std::nullopt);
  EXPECT_TRUE(parsed.ok());
  // The check above does not return, and value() below needs a parsed message.
  if (!parsed) return {};
  input.message = std::move(parsed).value();
  input.is_read = read;
  auto stored = core.ingest_message(input);
  EXPECT_TRUE(stored.ok()) << stored.error().full_text();
  return stored.value_or(api::IngestResult{});
}

}  // namespace wrenpost::testing
