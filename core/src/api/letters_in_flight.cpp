/*
 * Carries a sent letter from its first stored bytes to its chat. In the usual run begin_letter
 * writes blob and record, letter_accepted marks the record, and file_sent_letter ingests the copy
 * and then drops the record; drop_letter is the way out for a failed send. The record is what
 * finish_letters_in_flight goes by after a restart. The store gate is shared by the steps that add
 * blobs and held alone by drop_letter, which may delete one.
 */
#include "api/letters_in_flight.h"

#include <mutex>
#include <shared_mutex>

#include "mime/parse.h"
#include "store/accounts.h"
#include "store/unfinished_work.h"
#include "util/log.h"

namespace wrenpost::api {

namespace {
constexpr std::string_view kTarget = "wrenpost_core::api";

// No writer may run beside this: drop_letter holds the gate alone, and the pass at open comes
// before other use of the store.
void remove_unnamed_blob(const CoreState& state, std::int64_t letter_id) {
  auto unnamed = store::remove_letter_in_flight(state.store, letter_id);
  if (!unnamed.ok()) {
    log::warn(kTarget, "письмо в отправке не забыто", {{"error", unnamed.error().full_text()}});
    return;
  }
  // The outer value is the call's result, the inner one a blob name, present only when the file
  // may go. The record is already gone here, so a failed removal merely leaves an unreferenced
  // file.
  if (*unnamed) (void)state.blobs.remove(**unnamed);
}
}  // namespace

Result<ingest::IngestInput> sent_copy_input(std::int64_t account_id, std::string_view own_email, std::string raw) {
  ingest::IngestInput input;
  // Parsing comes before the move of raw below, which would leave nothing to parse.
  input.message = WP_TRY(mime::parse_message(raw, std::nullopt));
  input.account_id = account_id;
  input.own_email = std::string(own_email);
  input.folder_role = "sent";
  input.raw = std::move(raw);
  input.is_read = true;
  return input;
}

Result<std::int64_t> begin_letter(const CoreState& state, std::int64_t account_id, std::string_view raw) {
  // Beside other writers, as the ingest: a blob removal holding the store alone never sees the
  // file without its record.
  std::shared_lock beside_others(*state.store_gate);
  const std::string name = WP_TRY(state.blobs.put(raw));
  return store::add_letter_in_flight(state.store, account_id, name);
}

Status letter_accepted(const CoreState& state, std::int64_t letter_id) {
  return store::mark_letter_accepted(state.store, letter_id);
}

Result<ingest::IngestResult> file_sent_letter(const CoreState& state, std::int64_t letter_id, std::int64_t account_id,
                                              std::string_view own_email, std::string raw) {
  // Parsed before the gate is taken, so the lock covers only the ingest. An error here or in the
  // ingest returns with the record still in place.
  ingest::IngestInput input = WP_TRY(sent_copy_input(account_id, own_email, std::move(raw)));
  ingest::IngestResult stored;
  {
    std::shared_lock beside_others(*state.store_gate);
    stored = WP_TRY(ingest::ingest_message(state.store, state.blobs, input));
  }
  // The copy now holds the blob; a failure here leaves a record the next open files again (found
  // by its Message-ID, so once).
  (void)store::remove_letter_in_flight(state.store, letter_id);
  return stored;
}

void drop_letter(const CoreState& state, std::int64_t letter_id) {
  // Held alone because the store's answer that nothing names the blob must still be true when the
  // file is deleted; a writer in between could start to use it.
  std::unique_lock alone(*state.store_gate);
  remove_unnamed_blob(state, letter_id);
}

namespace {

// Repeats the filing with what was kept: the address from the account, the bytes from the blob.
// file_sent_letter drops the record once the copy is stored.
Status file_left_letter(const CoreState& state, const store::LetterInFlight& letter) {
  auto servers = WP_TRY(store::get_account_servers(state.store, letter.account_id));
  if (!servers) return ok_status();  // the account went, and its letters with it
  std::string raw = WP_TRY(state.blobs.read(letter.raw_hash));
  WP_TRY(file_sent_letter(state, letter.id, letter.account_id, servers->email, std::move(raw)));
  log::info(kTarget, "отправленное письмо сохранено после перезапуска", {{"letter", letter.id}});
  return ok_status();
}

}  // namespace

void finish_letters_in_flight(const CoreState& state) {
  // A failed read is logged and not returned, so it does not stop the open.
  auto letters = store::letters_in_flight(state.store);
  if (!letters.ok()) {
    log::error(kTarget, "письма в отправке не прочитаны", {{"error", letters.error().full_text()}});
    return;
  }
  for (const store::LetterInFlight& letter : *letters) {
    if (!letter.accepted) {
      remove_unnamed_blob(state, letter.id);
      continue;
    }
    // Kept on failure: the next open tries again.
    if (Status filed = file_left_letter(state, letter); !filed.ok())
      log::error(kTarget, "отправленное письмо не сохранено", {{"error", filed.error().full_text()}});
  }
}

}  // namespace wrenpost::api
