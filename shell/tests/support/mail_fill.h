#pragma once
// Fills a shell test's store through the core's real ingest: accounts, and letters written as
// raw RFC 5322 text and parsed the way synchronisation parses them.
#include <cstdint>
#include <string>

#include "api/core.h"

namespace wrenpost::testing {

struct Letter {
  std::string from = "Alice <alice@example.org>";
  std::string to = "me@example.org";
  std::string subject = "Hello";
  std::string body = "Hi there";
  std::string date = "Mon, 01 Jan 2024 10:00:00 +0000";
  std::string message_id;  // made from a counter when empty
};

// A stored account with the address; fails the test when the store refuses it.
std::int64_t add_account(const api::Core& core, const std::string& email = "me@example.org");

// The letter's raw text, CRLF line ends.
std::string raw_letter(const Letter& letter);

// Stores the letter in the account's inbox as synchronisation would; fails the test on error.
api::IngestResult ingest(const api::Core& core, std::int64_t account_id, const Letter& letter,
                         const std::string& own_email = "me@example.org", bool read = false);

}  // namespace wrenpost::testing
