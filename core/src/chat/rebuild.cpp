/*
 * Rebuilds the chats of each account by running its stored messages through the same choose_chat
 * that new mail uses. Each row becomes a candidate, gets a chat and is linked to it before the
 * next row is read, so later replies can find their parent's chat. Counters are recomputed after
 * all rows are placed.
 */
#include "chat/rebuild.h"

#include <set>

#include "store/accounts.h"
#include "store/chat_counters.h"
#include "model/records.h"

namespace wrenpost::chat {

namespace {

std::vector<std::string> emails_of(const std::string& json) {
  std::vector<std::string> emails;
  auto parsed = model::parse_address_list(json);
  // One unreadable list costs only its own addresses, not the whole account's rebuild.
  if (!parsed.ok()) return emails;
  for (const model::Address& a : *parsed) emails.push_back(a.email);
  return emails;
}

Result<std::int64_t> chat_of(db::Connection& db, const ChatCandidate& candidate) {
  ChatChoice choice = WP_TRY(choose_chat(db, candidate));
  if (choice.existing) return *choice.existing;
  // Inserting on the caller's connection lets the next row find this chat within the same open
  // transaction.
  return store::insert_chat(db, choice.create);
}

// One transaction per account: a crash or an error anywhere in it leaves the account's old chats
// whole, never its letters detached from every chat.
Status rebuild_account(const store::Store& store, std::int64_t account_id, const std::string& own_email) {
  auto db = store.lock();
  auto tx = WP_TRY(db->begin());
  WP_TRY(store::reset_account_chats(*db, account_id));
  std::vector<store::GroupingRow> rows = WP_TRY(store::messages_for_regroup(*db, account_id));
  std::set<std::int64_t> touched;
  for (const store::GroupingRow& row : rows) {
    const std::int64_t chat_id = WP_TRY(chat_of(*db, candidate_from_row(account_id, own_email, row)));
    // Must happen before the next row, because the thread lookup takes the chat id from the parent
    // message.
    WP_TRY(store::set_message_chat(*db, row.id, chat_id));
    // Ten messages in one chat leave one entry, hence one recompute.
    touched.insert(chat_id);
  }
  for (std::int64_t chat_id : touched) WP_TRY(store::recompute_chat(*db, chat_id));
  return tx.commit();
}

}  // namespace

ChatCandidate candidate_from_row(std::int64_t account_id, std::string_view own_email, const store::GroupingRow& row) {
  ChatCandidate c;
  c.own_email = std::string(own_email);
  c.from_email = row.from_email;
  c.from_name = row.from_name;
  c.to = emails_of(row.to_json);
  c.cc = emails_of(row.cc_json);
  c.bcc = emails_of(row.bcc_json);
  c.subject = row.subject;
  // Taken as stored, without the fallback to the subject that from_parsed has.
  c.subject_key = row.subject_key;
  auto references = model::parse_string_list(row.references_json);
  if (references.ok()) c.references = std::move(references).value();
  c.in_reply_to = row.in_reply_to;
  c.date = row.date;
  c.message_id = row.message_id_hdr;
  c.folder_role = row.folder_role;
  c.account_id = account_id;
  c.is_draft = row.is_draft != 0;
  c.is_bulk = row.is_bulk != 0;
  return c;
}

Status rebuild_all_chats(const store::Store& store) {
  auto accounts = WP_TRY(store::list_account_emails(store));
  for (const auto& [account_id, email] : accounts) WP_TRY(rebuild_account(store, account_id, email));
  return {};
}

}  // namespace wrenpost::chat
