#pragma once
// Records of work that runs in several commits, so that a crash between them is finished at the
// next open: accounts whose secrets are still to be removed, a wipe under way and letters being
// sent; and the blob names the rows hold, for the sweep of files nothing names.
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

// ---- Letters in flight ----
struct LetterInFlight {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string raw_hash;
  bool accepted = false;
};
// A letter about to be sent, its raw bytes stored as the blob `raw_hash`.
Result<std::int64_t> add_letter_in_flight(const Store& store, std::int64_t account_id, std::string_view raw_hash);
// The server took it: from now on its copy must be stored, by the next open if need be.
Status mark_letter_accepted(const Store& store, std::int64_t letter_id);
Result<std::vector<LetterInFlight>> letters_in_flight(const Store& store);
// Removes the record; returns its blob when no blob row and no other letter names it (its file is
// then the caller's to remove).
Result<std::optional<std::string>> remove_letter_in_flight(const Store& store, std::int64_t letter_id);

// ---- Blob files ----
// The blobs the store counts references of, and those of letters in flight.
Result<std::unordered_set<std::string>> counted_blob_names(const Store& store);
// Every raw source and attachment body a message row names (a walk over every message: only for
// the few files the counted names leave out).
Result<std::unordered_set<std::string>> blob_names_in_message_rows(const Store& store);

}  // namespace wrenpost::store
