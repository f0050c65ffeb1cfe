// The facade's operations on the stored mail: each forwards to the module that owns the rows.
#include "api/core.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "api/letters_in_flight.h"
#include "api/regroup.h"
#include "api/search.h"
#include "api/sync_bridge.h"
#include "chat/assign.h"
#include "mime/parse.h"
#include "oauth/mailbox_address.h"
#include "store/contacts.h"
#include "api/wipe.h"
#include "util/log.h"

namespace wrenpost::api {

// Like the other reads here, this takes no gate, so it does not wait for a regrouping or wipe that
// holds it.
Result<std::vector<AccountDto>> Core::list_accounts() const { return store::list_accounts(store()); }

Result<std::optional<AccountServers>> Core::get_account_servers(std::int64_t account_id) const {
  return store::get_account_servers(store(), account_id);
}

Result<std::optional<std::string>> Core::find_account_email(std::string_view email) const {
  return store::find_account_email(store(), email);
}

Result<std::int64_t> Core::create_account(const AccountConfig& config) const {
  // Works on the store alone and never touches the secret store; set_secret files the secrets
  // under the id returned here.
  return store::create_account(store(), config);
}

namespace {

// Files of blobs whose rows are gone (committed): one that cannot be removed only takes space.
void remove_released_blobs(const blob::BlobStore& blobs, const std::vector<std::string>& names) {
  // A failed removal is logged and the loop goes on, so one stuck file does not keep the others.
  // Nothing is reported back: the rows are already gone, and the deletion counts as done.
  for (const std::string& name : names) {
    if (Status removed = blobs.remove(name); !removed.ok())
      log::warn("wrenpost_core::api", "файл блоба не удалён", {{"error", removed.error().full_text()}});
  }
}

}  // namespace

// Deleting holds the store alone: a message stored beside it could take a new reference on a
// blob whose file is about to go. The rows go in one commit that also notes the secrets as to be
// removed, so a crash before they are gone is finished by the next open.
Status Core::delete_account(std::int64_t account_id) const {
  // Waits for every shared holder, such as an ingest under way, and is kept to the end of the
  // function, so the file removal is covered as well as the commit.
  std::unique_lock alone(*state_.store_gate);
  // The rows are deleted first, as the argument; if that fails, WP_TRY returns before any file or
  // secret is touched.
  remove_released_blobs(blobs(), WP_TRY(store::delete_account(store(), account_id)));
  // Takes no account id: it works from what the commit noted in the store, so it must come after
  // the deletion.
  remove_secrets_of_deleted_accounts(store(), secrets());
  return ok_status();
}

Status Core::set_secret(std::int64_t account_id, std::string_view kind, std::string_view value) const {
  return secrets().set(account_id, kind, value);
}

void Core::delete_account_secrets(std::int64_t account_id) const { secrets().delete_account_secrets(account_id); }

Result<OAuthToken> Core::oauth_authorize(std::string_view provider) const { return logins_->sign_in(provider); }

Result<std::string> Core::fetch_mailbox_address(std::string_view provider, const OAuthToken& token) const {
  // The HTTP client and endpoints are those of the login object, so the address is asked of the
  // same provider set-up that object uses.
  return oauth::fetch_mailbox_address(logins_->http(), provider, token, logins_->endpoints());
}

Result<std::vector<ChatDto>> Core::list_chats(std::optional<std::int64_t> account_id, bool include_archived,
                                              std::int64_t limit, std::int64_t offset) const {
  return store::list_chats(store(), account_id, include_archived, limit, offset);
}

Result<std::optional<ChatDto>> Core::get_chat(std::int64_t chat_id) const { return store::get_chat(store(), chat_id); }

Status Core::delete_chat(std::int64_t chat_id) const {
  // Held over both the commit and the file removal, for the same reason as in delete_account; a
  // chat has no secrets to clear.
  std::unique_lock alone(*state_.store_gate);
  remove_released_blobs(blobs(), WP_TRY(store::delete_chat(store(), chat_id)));
  return ok_status();
}

Status Core::mark_chat_read(std::int64_t chat_id, bool read) const {
  return chat::mark_chat_read(store(), chat_id, read);
}

Status Core::set_chat_flag(std::int64_t chat_id, std::int64_t flag, bool value) const {
  return chat::set_chat_flag(store(), chat_id, flag, value);
}

// Both regroupings hold the gate alone: two interleaved ones, or a message stored between a
// chat's deletion and its rebuild, would leave messages without a chat.
Result<std::int64_t> Core::rebuild_chats() const {
  std::unique_lock alone(*state_.store_gate);
  // The `api::` is needed: inside the member the bare name finds Core::rebuild_chats itself, which
  // takes no store. The callee must not lock the gate again, since a std::shared_mutex is not
  // recursive.
  return api::rebuild_chats(store());
}

Result<bool> Core::ensure_grouping_version() const {
  // Taken before it is known whether a regrouping is due, so the check and the work are one step,
  // and even a call that changes nothing waits for running ingests.
  std::unique_lock alone(*state_.store_gate);
  return api::ensure_grouping_version(store());
}

Result<std::vector<MessageDto>> Core::list_messages(std::int64_t chat_id, std::int64_t limit,
                                                    const std::optional<std::string>& before) const {
  return api::list_messages(store(), chat_id, limit, before);
}

Result<std::vector<MessageDto>> Core::list_messages_around(std::int64_t chat_id, std::int64_t message_id,
                                                           std::int64_t limit) const {
  return api::list_messages_around(store(), chat_id, message_id, limit);
}

Result<std::vector<MessageDto>> Core::list_peer_messages(std::int64_t chat_id, std::int64_t limit,
                                                         const std::optional<std::string>& before,
                                                         bool include_archived) const {
  return api::list_peer_messages(store(), chat_id, limit, before, include_archived);
}

// The message is only marked deleted, so unlike delete_chat there are no released blob files to
// remove and the gate is not taken.
Status Core::delete_message(std::int64_t message_id) const { return store::delete_message(store(), message_id); }

Result<std::optional<RawMessage>> Core::raw_message(std::int64_t message_id) const {
  return store::raw_message(store(), blobs(), message_id);
}

Result<std::optional<AttachmentContent>> Core::attachment_content(std::int64_t attachment_id) const {
  return api::attachment_content(store(), blobs(), attachment_id);
}

Result<IngestResult> Core::ingest_message(const IngestInput& input) const {
  // Shared, so several messages can be stored at once while deletions, regroupings and wipes wait.
  // It spans the whole ingest, blobs and rows together.
  std::shared_lock beside_others(*state_.store_gate);
  return ingest::ingest_message(store(), blobs(), input);
}

Result<IngestResult> Core::store_sent_copy(std::int64_t account_id, std::string_view own_email,
                                           std::string raw) const {
  // Built before the gate is taken, so preparing a large letter holds nobody off, and a failure
  // here returns with the store untouched.
  IngestInput input = WP_TRY(sent_copy_input(account_id, own_email, std::move(raw)));
  std::shared_lock beside_others(*state_.store_gate);
  // Calls the ingest module rather than Core::ingest_message, which would lock the gate a second
  // time on this thread; std::shared_mutex does not allow that.
  return ingest::ingest_message(store(), blobs(), input);
}

Result<std::int64_t> Core::begin_letter(std::int64_t account_id, std::string_view raw) const {
  return api::begin_letter(state_, account_id, raw);
}

// Comes between begin_letter, which gave the id, and file_sent_letter. After a failed send
// drop_letter is called instead.
Status Core::letter_accepted(std::int64_t letter_id) const { return api::letter_accepted(state_, letter_id); }

Result<IngestResult> Core::file_sent_letter(std::int64_t letter_id, std::int64_t account_id,
                                            std::string_view own_email, std::string raw) const {
  return api::file_sent_letter(state_, letter_id, account_id, own_email, std::move(raw));
}

void Core::drop_letter(std::int64_t letter_id) const { api::drop_letter(state_, letter_id); }

Result<std::int64_t> Core::save_draft(std::optional<std::int64_t> draft_id, const DraftInput& draft) const {
  return store::save_draft(store(), draft_id, draft);
}

Result<std::vector<DraftDto>> Core::list_drafts(std::optional<std::int64_t> account_id) const {
  return store::list_drafts(store(), account_id);
}

Status Core::delete_draft(std::int64_t draft_id) const { return store::delete_draft(store(), draft_id); }

Result<std::vector<SearchHitDto>> Core::search(std::string_view text, std::optional<std::int64_t> account_id,
                                               std::int64_t limit, std::int64_t offset) const {
  return api::search(store(), text, account_id, limit, offset);
}

Result<std::vector<Address>> Core::suggest_contacts(std::string_view prefix, std::int64_t limit) const {
  // The typed prefix goes through contact_query_of first, so the store receives the prepared query
  // and not the raw text.
  return store::suggest_contacts(store(), store::contact_query_of(prefix), limit);
}

StorageStats Core::storage_stats() const { return store::storage_stats(store()); }

// Meant for comparing two readings: 40 before a query and 40 later means its answer still holds,
// 41 means it must be read again.
std::int64_t Core::store_writes() const { return store().rows_written(); }

Status Core::wipe_all() const {
  // Runs under way end at their next check; those that store a batch first do so before the wipe.
  state_.runs->set_all();
  // Taken after the flags are set: the other way round, runs would carry on with new batches while
  // this waits. The flags are not cleared afterwards, even when the wipe fails, so a stopped run
  // has to be started anew.
  std::unique_lock alone(*state_.store_gate);
  return api::wipe_all(store(), secrets());
}

sync::SyncContext Core::sync_context() const {
  sync::SyncContext context = context_from_core(state_, *logins_);
  // Trust is no part of CoreState, so it is added here; without this line the runs would not get
  // the mail server trust given in CoreOptions.
  context.trust = trust_;
  return context;
}

}  // namespace wrenpost::api
