#pragma once
// The arguments of every command, as the interface sends them (camelCase keys), read in the order
// of each struct's members. `from` throws InvalidArgument on the first faulty key.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/arg_reader.h"

namespace wrenpost::shell {

struct NoArgs {
  static NoArgs from(const ArgReader&) { return {}; }
};

// Accounts and providers.
struct DetectProviderArgs {
  std::string email;
  static DetectProviderArgs from(const ArgReader& r);
};
struct AddAccountArgs {
  api::AccountConfig cfg;
  std::string password;
  static AddAccountArgs from(const ArgReader& r);
};
struct TestAccountArgs {
  api::ServerConfig imap;
  api::ServerConfig smtp;
  std::string password;
  static TestAccountArgs from(const ArgReader& r);
};
struct IdArgs {  // delete_account, get_chat, delete_chat, delete_message, raw_message, attachment_url, delete_draft
  std::int64_t id = 0;
  static IdArgs from(const ArgReader& r);
};
struct AddOAuthAccountArgs {  // add_gmail_account, add_yandex_account
  std::string display_name;
  std::string email;
  std::string from_name;
  static AddOAuthAccountArgs from(const ArgReader& r);
};

// Synchronisation.
struct SyncAccountArgs {  // sync_account, sync_inbox, sync_older
  std::int64_t id = 0;
  std::uint32_t limit = 0;
  static SyncAccountArgs from(const ArgReader& r);
};
struct SyncAllArgs {
  std::uint32_t limit = 0;
  static SyncAllArgs from(const ArgReader& r);
};

// Chats and messages.
struct ListChatsArgs {
  std::optional<std::int64_t> account_id;
  bool include_archived = false;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  static ListChatsArgs from(const ArgReader& r);
};
struct ListMessagesArgs {
  std::int64_t chat_id = 0;
  std::int64_t limit = 0;
  std::optional<std::string> before;
  static ListMessagesArgs from(const ArgReader& r);
};
struct ListMessagesAroundArgs {
  std::int64_t chat_id = 0;
  std::int64_t message_id = 0;
  std::int64_t limit = 0;
  static ListMessagesAroundArgs from(const ArgReader& r);
};
struct ListPeerMessagesArgs {
  std::int64_t chat_id = 0;
  std::int64_t limit = 0;
  std::optional<std::string> before;
  bool include_archived = false;
  static ListPeerMessagesArgs from(const ArgReader& r);
};
struct MarkChatReadArgs {
  std::int64_t id = 0;
  bool read = false;
  static MarkChatReadArgs from(const ArgReader& r);
};
struct SetChatFlagArgs {
  std::int64_t id = 0;
  std::string flag;
  bool value = false;
  static SetChatFlagArgs from(const ArgReader& r);
};

// Attachments and sending.
struct SaveAttachmentArgs {
  std::int64_t id = 0;
  std::string suggested_name;
  static SaveAttachmentArgs from(const ArgReader& r);
};
struct SendMailArgs {
  std::int64_t account_id = 0;
  JsonValue mail;  // read as OutgoingMail by the command (records/mail_records.h)
  static SendMailArgs from(const ArgReader& r);
};

// Drafts and settings.
struct SaveDraftArgs {
  std::optional<std::int64_t> id;
  JsonValue draft;  // read as DraftInput by the command (records/mail_records.h)
  static SaveDraftArgs from(const ArgReader& r);
};
struct AccountFilterArgs {  // list_drafts
  std::optional<std::int64_t> account_id;
  static AccountFilterArgs from(const ArgReader& r);
};
struct SaveSettingsArgs {
  api::Settings settings;
  static SaveSettingsArgs from(const ArgReader& r);
};

// Search and system.
struct SearchArgs {
  std::string query;
  std::optional<std::int64_t> account_id;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  static SearchArgs from(const ArgReader& r);
};
struct SuggestContactsArgs {
  std::string prefix;
  std::int64_t limit = 0;
  static SuggestContactsArgs from(const ArgReader& r);
};
struct OpenExternalArgs {
  std::string url;
  static OpenExternalArgs from(const ArgReader& r);
};
struct NotifyArgs {
  std::string title;
  std::string body;
  static NotifyArgs from(const ArgReader& r);
};
struct SetBadgeArgs {
  std::int64_t count = 0;
  static SetBadgeArgs from(const ArgReader& r);
};

}  // namespace wrenpost::shell
