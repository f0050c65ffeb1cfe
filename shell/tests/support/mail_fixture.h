#pragma once
// Fills a harness's store the way synchronisation does: accounts, and letters as raw text parsed
// and ingested by the core, so the commands read what real mail leaves behind.
#include <cstdint>
#include <string>

#include "api/core.h"
#include "api/records.h"

namespace wrenpost::testing {

struct Letter {
  std::string from = "Пётр <peer@example.org>";
  std::string to = "me@example.test";
  std::string subject = "Встреча";
  std::string body = "Текст письма";
  std::string date = "Mon, 5 Feb 2024 10:00:00 +0000";
  std::string message_id;  // "<...>", empty: none (the store then tells letters apart by content)
  std::string in_reply_to;
  std::string extra_headers;  // whole header lines, each ending in CRLF
};

std::string letter_text(const Letter& letter);

// A password account on made-up servers (nothing connects to them).
std::int64_t add_test_account(const api::Core& core, const std::string& email);

// Parses and ingests raw message text as mail of `account` in the folder `role`.
api::IngestResult ingest_raw(const api::Core& core, std::int64_t account, const std::string& own_email,
                             std::string raw, const std::string& role = "inbox", bool read = false);

// A letter with one attachment of `content` (Base64 in the text), as multipart/mixed.
std::string letter_with_attachment(const std::string& filename, const std::string& content_type,
                                   const std::string& content);

// Runs fixture SQL on the core's store (under its lock); fails the test when it does not run.
void store_sql(const api::Core& core, const std::string& sql);

// Parses and ingests the letter as mail of `account` in the folder `role`; fails the test on error.
api::IngestResult ingest_letter(const api::Core& core, std::int64_t account, const std::string& own_email,
                                const Letter& letter, const std::string& role = "inbox", bool read = false);

}  // namespace wrenpost::testing
