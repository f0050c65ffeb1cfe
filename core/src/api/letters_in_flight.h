#pragma once
// Letters being sent: the stored copy's bytes kept as a blob and noted before the letter goes out,
// marked accepted the moment the server takes it, filed into its chat afterwards. The next open
// files every accepted letter a crash left and forgets the others: they may have reached the
// server, so nothing is ever sent twice.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/core_state.h"
#include "ingest/ingest.h"
#include "util/error.h"

namespace wrenpost::api {

// The letter's bytes as a blob and its record; the record's id.
Result<std::int64_t> begin_letter(const CoreState& state, std::int64_t account_id, std::string_view raw);
Status letter_accepted(const CoreState& state, std::int64_t letter_id);
// The sent copy filed into its chat (the existing message when one has its Message-ID already),
// then the record dropped.
Result<ingest::IngestResult> file_sent_letter(const CoreState& state, std::int64_t letter_id, std::int64_t account_id,
                                              std::string_view own_email, std::string raw);
// A send that failed: the record goes, and the blob file with it unless something names it.
void drop_letter(const CoreState& state, std::int64_t letter_id);
// At open: files the accepted letters and forgets the rest. A letter that cannot be filed is
// logged and kept for the next open.
void finish_letters_in_flight(const CoreState& state);

// A sent letter's bytes as the ingest takes them: the account's own mail in the "sent" role, read.
Result<ingest::IngestInput> sent_copy_input(std::int64_t account_id, std::string_view own_email, std::string raw);

}  // namespace wrenpost::api
