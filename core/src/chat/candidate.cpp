/*
 * Turns a freshly parsed message into the candidate that choose_chat reads, by plain copying with
 * no database access. candidate_from_row does the same for stored messages, so a field added here
 * usually belongs there too, or a rebuild would group mail differently.
 */
#include "chat/assign.h"
#include "mime/parsed_message.h"
#include "util/mail_text.h"

namespace wrenpost::chat {

namespace {

// Order and repeats are kept: the first To address can become a chat title.
std::vector<std::string> emails_of(const std::vector<model::Address>& addresses) {
  std::vector<std::string> emails;
  emails.reserve(addresses.size());
  for (const model::Address& a : addresses) emails.push_back(a.email);
  return emails;
}

}  // namespace

ChatCandidate ChatCandidate::from_parsed(std::int64_t account_id, std::string_view own_email,
                                         const mime::ParsedMessage& message, std::string_view folder_role,
                                         bool is_draft) {
  ChatCandidate c;
  c.own_email = std::string(own_email);
  c.from_email = message.from_email;
  c.from_name = message.from_name;
  c.to = emails_of(message.to);
  c.cc = emails_of(message.cc);
  c.bcc = emails_of(message.bcc);
  c.subject = message.subject;
  // A key the parser supplied wins. Bulk mail keeps its key here; choose_chat blanks it.
  c.subject_key = message.subject_key.empty() ? util::subject_key_of(message.subject) : message.subject_key;
  c.references = message.references;
  c.in_reply_to = message.in_reply_to;
  c.date = message.date;
  c.message_id = message.message_id;
  c.folder_role = std::string(folder_role);
  c.account_id = account_id;
  c.is_draft = is_draft;
  c.is_bulk = message.is_bulk;
  return c;
}

}  // namespace wrenpost::chat
