#pragma once
// Records of work that runs in several commits, so that a crash between them is finished at the
// next open: accounts whose secrets are still to be removed and a wipe under way; and the blob
// names the rows hold, for the sweep of files nothing names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/sqlite.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// ---- Secrets of deleted accounts ----
// Inside the caller's transaction: the account's secrets are to be removed.
Status note_secrets_to_remove(db::Connection& db, std::int64_t account_id);
// Noted accounts whose rows are gone (a wipe that failed before the accounts keeps its notes of
// the accounts still there until it is finished).
Result<std::vector<std::int64_t>> deleted_accounts_with_secrets(const Store& store);
// Their secrets are gone.
Status forget_secrets_to_remove(const Store& store, std::int64_t account_id);

// ---- The wipe ----
// Inside the caller's transaction: a wipe is under way.
Status note_wipe_begun(db::Connection& db);
Result<bool> wipe_unfinished(const Store& store);
Status end_wipe(const Store& store);

// ---- Blob files ----
// The blobs the store counts references of.
Result<std::unordered_set<std::string>> counted_blob_names(const Store& store);
// Every raw source and attachment body a message row names (a walk over every message: only for
// the few files the counted names leave out).
Result<std::unordered_set<std::string>> blob_names_in_message_rows(const Store& store);

}  // namespace wrenpost::store
