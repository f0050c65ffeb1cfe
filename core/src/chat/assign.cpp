/*
 * Picks the chat for a message in two stages: first through the messages it answers, then through
 * a key built from its participants and subject. Both lookups run in the choose_chat overload that
 * takes a connection, which either finds a chat id or describes a chat to create and writes
 * nothing. The overload taking a store only adds the lock, and assign_chat adds the insert. Lookup
 * and creation must use the same two keys, or later messages would miss the chat. The remaining
 * functions update chat flags, contacts and read state.
 */
#include "chat/assign.h"

#include <algorithm>
#include <set>

#include "store/chat_counters.h"
#include "store/chats.h"
#include "store/contacts.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::chat {

namespace {

// In-Reply-To, then References newest first; blanks and repeats dropped.
std::vector<std::string> thread_ids_of(const ChatCandidate& c) {
  // With In-Reply-To "c" and References "a b c", the result is c, b, a: the nearest ancestor is
  // tried first and "c" is not looked up twice.
  std::vector<std::string> ids;
  auto add = [&ids](const std::string& id) {
    if (util::is_blank(id)) return;
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.push_back(id);
  };
  if (c.in_reply_to) add(*c.in_reply_to);
  for (auto it = c.references.rbegin(); it != c.references.rend(); ++it) add(*it);
  return ids;
}

// Only the list entries are normalised here, so the caller must pass `wanted` already normalised.
bool contains_normalized(const std::vector<std::string>& addresses, const std::string& wanted) {
  for (const std::string& a : addresses) {
    if (util::normalize_email(a) == wanted) return true;
  }
  return false;
}

// The thread's chat when the parent's sender is part of this exchange, or the user wrote it.
Result<std::optional<std::int64_t>> thread_chat(db::Connection& db, const ChatCandidate& c) {
  const std::string from = util::normalize_email(c.from_email);
  const bool from_me = from == util::normalize_email(c.own_email);
  std::vector<std::string> ids = thread_ids_of(c);
  // The cut comes after repeats are dropped, so duplicates use up none of the lookups and the
  // nearest ancestors are the ones kept.
  if (ids.size() > kMaxThreadLookups) ids.resize(kMaxThreadLookups);
  for (const std::string& id : ids) {
    std::optional<store::ThreadParent> parent = WP_TRY(store::find_thread_parent(db, c.account_id, id));
    // An unknown parent does not end the search, since an older ancestor may still be stored.
    if (!parent) continue;
    const std::string parent_from = util::normalize_email(parent->from_email);
    // A parent written by someone outside From, To and Cc is passed over, so quoting an outsider's
    // message id does not pull this message into that chat. Bcc is not consulted.
    if (parent_from == from || contains_normalized(c.to, parent_from) || contains_normalized(c.cc, parent_from) ||
        from_me) {
      return std::optional<std::int64_t>(parent->chat_id);
    }
  }
  return std::optional<std::int64_t>();
}

store::NewChat new_chat_for(const ChatCandidate& c, const std::string& peer_key, const std::string& subject_key) {
  store::NewChat chat;
  chat.account_id = c.account_id;
  chat.date = c.date;
  chat.peer_key = peer_key;
  chat.subject_key = subject_key;
  const std::size_t recipients = c.to.size() + c.cc.size() + c.bcc.size();
  // The recipient count includes repeats and the user's own address, so a chat keyed by one
  // address is still a group when the message lists three recipients.
  chat.is_group = peer_key.starts_with("group:") || recipients >= 3;
  if (chat.is_group) {
    std::string title = util::clean_subject(c.subject);
    chat.title = title.empty() ? std::string(kGroupTitle) : std::move(title);
    // To "a, b" with Cc "b, c" counts as 3. The sender and Bcc are left out of this number.
    std::set<std::string> distinct(c.to.begin(), c.to.end());
    distinct.insert(c.cc.begin(), c.cc.end());
    chat.subtitle = std::to_string(distinct.size()) + " участника";
    return chat;
  }
  const std::string name(util::trim(c.from_name));
  // The sender's display name may title the chat only when the sender is the peer. On mail the
  // user sent, it would name the user, so the first To address is preferred.
  const bool sender_is_peer = util::normalize_email(c.from_email) == peer_key;
  if (sender_is_peer) {
    chat.title = name.empty() ? peer_key : name;
  } else if (!c.to.empty()) {
    chat.title = c.to.front();
  } else {
    chat.title = name.empty() ? peer_key : name;
  }
  chat.subtitle = peer_key;
  // Set for one-to-one chats only; the group branch has returned before this.
  chat.peer_email = peer_key;
  return chat;
}

}  // namespace

Result<ChatChoice> choose_chat(const store::Store& store, const ChatCandidate& c) {
  auto db = store.lock();
  return choose_chat(*db, c);
}

Result<ChatChoice> choose_chat(db::Connection& db, const ChatCandidate& c) {
  ChatChoice choice;
  choice.existing = WP_TRY(thread_chat(db, c));
  // The thread wins even when the participants or subject have changed, and `create` stays at its
  // defaults.
  if (choice.existing) return choice;

  std::vector<std::string> participants;
  participants.reserve(1 + c.to.size() + c.cc.size() + c.bcc.size());
  participants.push_back(c.from_email);
  participants.insert(participants.end(), c.to.begin(), c.to.end());
  participants.insert(participants.end(), c.cc.begin(), c.cc.end());
  participants.insert(participants.end(), c.bcc.begin(), c.bcc.end());
  // Sender and recipients go in together and the user's own address drops out, so a message from
  // Ann and the reply to her give the same key.
  const std::string peer_key = compute_peer_key(c.own_email, participants);
  const std::string subject_key = c.is_bulk ? std::string() : c.subject_key;

  choice.existing = WP_TRY(store::find_chat(db, c.account_id, peer_key, subject_key));
  if (!choice.existing) choice.create = new_chat_for(c, peer_key, subject_key);
  return choice;
}

Result<std::int64_t> assign_chat(const store::Store& store, const ChatCandidate& c) {
  ChatChoice choice = WP_TRY(choose_chat(store, c));
  if (choice.existing) return *choice.existing;
  // The lock taken inside choose_chat is gone by now, which is what leaves room for a competing
  // insert.
  auto inserted = store::insert_chat(store, choice.create);
  if (inserted.ok()) return inserted;
  // Another assignment may have created the same chat between the lookup and the insert: the
  // unique triple then refuses ours, and theirs is the answer.
  const store::NewChat& chat = choice.create;
  if (auto found = WP_TRY(store::find_chat(store, chat.account_id, chat.peer_key, chat.subject_key))) return *found;
  // No matching chat turned up, so the insert failed for another reason and its own error is
  // reported.
  return std::move(inserted).error();
}

std::string compute_peer_key(std::string_view own_email, const std::vector<std::string>& participants) {
  const std::string own = util::normalize_email(own_email);
  // The set sorts and removes repeats, so the key does not depend on the order in which a message
  // lists its people.
  std::set<std::string> others;
  for (const std::string& p : participants) {
    std::string normal = util::normalize_email(p);
    if (!normal.empty() && normal != own) others.insert(std::move(normal));
  }
  if (others.size() == 1) return *others.begin();
  std::string joined;
  for (const std::string& a : others) {
    if (!joined.empty()) joined += ',';
    joined += a;
  }
  // Keys are compared with stored ones, so changing the separator, the order or the length would
  // stop existing group chats from being found.
  return "group:" + util::sha256_hex(joined).substr(0, 24);
}

Status set_chat_flag(const store::Store& store, std::int64_t chat_id, std::int64_t flag, bool value) {
  std::optional<store::ChatFlag> column = store::chat_flag_from_number(flag);
  if (!column) return Error("неизвестный флаг чата: " + std::to_string(flag));
  return store::set_chat_column(store, *column, chat_id, value);
}

Status upsert_contact(const store::Store& store, std::string_view address, std::string_view name) {
  auto db = store.lock();
  return chat::upsert_contact(*db, address, name, util::now_rfc3339_millis());
}

Status upsert_contact(db::Connection& db, std::string_view address, std::string_view name,
                      std::string_view seen_at) {
  const std::string email = util::normalize_email(address);
  // Returns success, so an address field without a usable address does not fail the caller's work.
  if (email.empty() || email.find('@') == std::string::npos) return {};
  return store::upsert_contact(db, email, name, seen_at);
}

Status mark_chat_read(const store::Store& store, std::int64_t chat_id, bool read) {
  auto db = store.lock();
  // An unknown chat is no error: there is nothing to mark and nothing to recompute.
  db::Statement known = WP_TRY(db->prepare_cached("SELECT 1 FROM chats WHERE id = ?1"));
  known.bind_int(1, chat_id);
  if (!WP_TRY(known.step())) return {};
  // A SELECT that has returned a row stays active until reset, and would otherwise keep its read
  // open across the transaction below.
  known.reset();
  // The flags and the counters together: a crash between them would leave a stale unread count.
  auto tx = WP_TRY(db->begin());
  // The flags go first so that the recompute counts their new values. An error in either step
  // returns before the commit.
  WP_TRY(store::mark_chat_read(*db, chat_id, read));
  WP_TRY(store::recompute_chat(*db, chat_id));
  return tx.commit();
}

}  // namespace wrenpost::chat
