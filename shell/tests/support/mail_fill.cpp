/*
 * Turns a Letter into raw message text, parses that text and hands both to the core's ingest,
 * under an account that add_account has stored before. Failures are reported with ADD_FAILURE,
 * which does not stop the test: the caller goes on with account id 0 or an empty result.
 */
#include "support/mail_fill.h"

#include <atomic>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mime/parse.h"

namespace wrenpost::testing {

std::int64_t add_account(const api::Core& core, const std::string& email) {
  api::AccountConfig config{"Почта", email, "Я", "custom",
                            {"imap.example.org", 993, api::Security::tls, email},
                            {"smtp.example.org", 465, api::Security::tls, email}};
  auto id = core.create_account(config);
  if (!id) {
    ADD_FAILURE() << "account not stored: " << id.error().full_text();
    return 0;
  }
  return *id;
}

std::string raw_letter(const Letter& letter) {
  static std::atomic<int> counter{0};
  std::string id = letter.message_id.empty() ? fmt::format("<m{}@test.example>", ++counter) : letter.message_id;
  // The values go in unescaped, and line breaks inside the body stay as they are; only the lines
  // written here get CRLF.
  return fmt::format(
      "From: {}\r\nTo: {}\r\nSubject: {}\r\nDate: {}\r\nMessage-ID: {}\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n{}\r\n",
      letter.from, letter.to, letter.subject, letter.date, id, letter.body);
}

api::IngestResult ingest(const api::Core& core, std::int64_t account_id, const Letter& letter,
                         const std::string& own_email, bool read) {
  api::IngestInput input;
  // The parser reads the same text that is stored as raw, so the parsed message and the raw source
  // cannot differ.
  input.raw = raw_letter(letter);
  auto parsed = mime::parse_message(input.raw, std::nullopt);
  if (!parsed) {
    ADD_FAILURE() << "letter not parsed: " << parsed.error().full_text();
    return {};
  }
  input.message = std::move(parsed).value();
  input.account_id = account_id;
  input.own_email = own_email;
  input.folder_role = "inbox";
  input.is_read = read;
  auto stored = core.ingest_message(input);
  if (!stored) {
    ADD_FAILURE() << "letter not stored: " << stored.error().full_text();
    return {};
  }
  return *stored;
}

}  // namespace wrenpost::testing
