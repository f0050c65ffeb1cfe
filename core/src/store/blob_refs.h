#pragma once
// Blob references of message rows: a message holds one on its raw source and one on each
// attachment body (counted in `blobs.refcount`). Rows that go release theirs; a blob whose count
// reaches zero loses its row, and its file is removed by the caller once that transaction has
// committed: a crash in between leaves at most a file no row names, never a row without its file.
#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "util/error.h"

namespace wrenpost::store {

// Which messages are about to be deleted: those of an account or those of a chat.
enum class MessagesOf { account, chat };

// Inside the caller's transaction, before the message rows go: releases their references and
// deletes the blob rows left with none. Returns the names of those blobs, whose files may go once
// the transaction has committed.
Result<std::vector<std::string>> release_message_blobs(db::Connection& db, MessagesOf owner, std::int64_t id);

}  // namespace wrenpost::store
