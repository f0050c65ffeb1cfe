/*
 * Builds argument structs from the JSON through an ArgReader, before the command body runs. Where
 * a struct needs several reads, they are separate statements in member order and the first faulty
 * key throws, so reordering them changes which error the caller sees when several are bad. The
 * exception leaves before the return, so no half-filled struct reaches a body.
 */
#include "commands/command_args.h"

namespace wrenpost::shell {

DetectProviderArgs DetectProviderArgs::from(const ArgReader& r) { return {r.text("email")}; }

AddAccountArgs AddAccountArgs::from(const ArgReader& r) {
  AddAccountArgs a;
  // With both keys faulty the error names cfg, since password has not been read yet.
  a.cfg = r.account_config("cfg");
  a.password = r.text("password");
  return a;
}

TestAccountArgs TestAccountArgs::from(const ArgReader& r) {
  TestAccountArgs a;
  a.imap = r.server_config("imap");
  a.smtp = r.server_config("smtp");
  a.password = r.text("password");
  return a;
}

IdArgs IdArgs::from(const ArgReader& r) { return {r.integer("id")}; }

AddOAuthAccountArgs AddOAuthAccountArgs::from(const ArgReader& r) {
  AddOAuthAccountArgs a;
  a.display_name = r.text("displayName");
  a.email = r.text("email");
  a.from_name = r.text("fromName");
  return a;
}

SyncAccountArgs SyncAccountArgs::from(const ArgReader& r) {
  SyncAccountArgs a;
  a.id = r.integer("id");
  // Read with count, so -1 or 4294967296 is refused here, unlike the signed limits of the list and
  // search commands.
  a.limit = r.count("limit");
  return a;
}

SyncAllArgs SyncAllArgs::from(const ArgReader& r) { return {r.count("limit")}; }

ListChatsArgs ListChatsArgs::from(const ArgReader& r) {
  ListChatsArgs a;
  // Leaving out accountId or sending null gives no account, while the other three keys have no
  // fallback and must be present.
  a.account_id = r.optional_integer("accountId");
  a.include_archived = r.flag("includeArchived");
  a.limit = r.integer("limit");
  a.offset = r.integer("offset");
  return a;
}

ListMessagesArgs ListMessagesArgs::from(const ArgReader& r) {
  ListMessagesArgs a;
  a.chat_id = r.integer("chatId");
  a.limit = r.integer("limit");
  a.before = r.optional_text("before");
  return a;
}

ListMessagesAroundArgs ListMessagesAroundArgs::from(const ArgReader& r) {
  ListMessagesAroundArgs a;
  a.chat_id = r.integer("chatId");
  a.message_id = r.integer("messageId");
  a.limit = r.integer("limit");
  return a;
}

ListPeerMessagesArgs ListPeerMessagesArgs::from(const ArgReader& r) {
  ListPeerMessagesArgs a;
  a.chat_id = r.integer("chatId");
  a.limit = r.integer("limit");
  a.before = r.optional_text("before");
  a.include_archived = r.flag("includeArchived");
  return a;
}

MarkChatReadArgs MarkChatReadArgs::from(const ArgReader& r) {
  MarkChatReadArgs a;
  a.id = r.integer("id");
  a.read = r.flag("read");
  return a;
}

SetChatFlagArgs SetChatFlagArgs::from(const ArgReader& r) {
  SetChatFlagArgs a;
  a.id = r.integer("id");
  // Any string passes here; set_chat_flag compares it with its known names, so an unknown flag
  // becomes that command's own error and not an invalid argument.
  a.flag = r.text("flag");
  a.value = r.flag("value");
  return a;
}

SaveAttachmentArgs SaveAttachmentArgs::from(const ArgReader& r) {
  SaveAttachmentArgs a;
  a.id = r.integer("id");
  a.suggested_name = r.text("suggestedName");
  return a;
}

SendMailArgs SendMailArgs::from(const ArgReader& r) {
  SendMailArgs a;
  a.account_id = r.integer("accountId");
  // Kept as raw JSON: the key must be there, but null or a wrongly shaped value gets through and
  // is left to the command.
  a.mail = r.value("mail");
  return a;
}

SaveDraftArgs SaveDraftArgs::from(const ArgReader& r) {
  SaveDraftArgs a;
  a.id = r.optional_integer("id");
  a.draft = r.value("draft");
  return a;
}

AccountFilterArgs AccountFilterArgs::from(const ArgReader& r) { return {r.optional_integer("accountId")}; }

// Unlike mail and draft, settings are parsed while the arguments are read, so a faulty record is
// an invalid argument and save_settings does not run.
SaveSettingsArgs SaveSettingsArgs::from(const ArgReader& r) { return {r.settings("settings")}; }

SearchArgs SearchArgs::from(const ArgReader& r) {
  SearchArgs a;
  a.query = r.text("query");
  a.account_id = r.optional_integer("accountId");
  a.limit = r.integer("limit");
  a.offset = r.integer("offset");
  return a;
}

SuggestContactsArgs SuggestContactsArgs::from(const ArgReader& r) {
  SuggestContactsArgs a;
  a.prefix = r.text("prefix");
  a.limit = r.integer("limit");
  return a;
}

OpenExternalArgs OpenExternalArgs::from(const ArgReader& r) { return {r.text("url")}; }

NotifyArgs NotifyArgs::from(const ArgReader& r) {
  NotifyArgs a;
  a.title = r.text("title");
  a.body = r.text("body");
  return a;
}

// Negative numbers pass, because integer reads the key and not count.
SetBadgeArgs SetBadgeArgs::from(const ArgReader& r) { return {r.integer("count")}; }

}  // namespace wrenpost::shell
