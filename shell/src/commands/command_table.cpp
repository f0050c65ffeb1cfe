/*
 * Holds the fixed list of commands and finds a row by name. Each row joins the name the interface
 * sends with an adapter that builds the argument struct and calls the body; choosing sync_entry or
 * async_entry decides which function pointer is set and so how the dispatcher runs it. The
 * dispatcher uses command_table() unless given another table, and calls find_command for each
 * invocation.
 */
#include "commands/command_table.h"

#include <array>

#include "commands/account_commands.h"
#include "commands/chat_commands.h"
#include "commands/draft_settings_commands.h"
#include "commands/message_commands.h"
#include "commands/provider_commands.h"
#include "commands/search_storage_commands.h"
#include "commands/send_commands.h"
#include "commands/sync_commands.h"
#include "commands/system_commands.h"

namespace wrenpost::shell {

namespace {

using namespace commands;

// The size must equal the number of rows: an extra row does not compile, while a missing one
// leaves an entry with an empty name and null function pointers, which an empty command name would
// match. The compiler rejects a body whose signature does not fit its argument struct, but nothing
// ties the name text to the body.
const std::array<CommandEntry, 41> kCommands = {
    sync_entry<NoArgs, list_accounts>("list_accounts"),
    sync_entry<NoArgs, list_providers>("list_providers"),
    sync_entry<DetectProviderArgs, detect_provider>("detect_provider"),
    async_entry<AddAccountArgs, add_account>("add_account"),
    async_entry<TestAccountArgs, test_account>("test_account"),
    sync_entry<IdArgs, delete_account>("delete_account"),
    async_entry<NoArgs, google_authorize>("google_authorize"),
    async_entry<NoArgs, yandex_authorize>("yandex_authorize"),
    async_entry<AddOAuthAccountArgs, add_gmail_account>("add_gmail_account"),
    async_entry<AddOAuthAccountArgs, add_yandex_account>("add_yandex_account"),
    async_entry<SyncAccountArgs, sync_account>("sync_account"),
    async_entry<SyncAccountArgs, sync_inbox>("sync_inbox"),
    async_entry<SyncAccountArgs, sync_older>("sync_older"),
    async_entry<SyncAllArgs, sync_all>("sync_all"),
    sync_entry<ListChatsArgs, list_chats>("list_chats"),
    sync_entry<IdArgs, get_chat>("get_chat"),
    sync_entry<ListMessagesArgs, list_messages>("list_messages"),
    sync_entry<ListMessagesAroundArgs, list_messages_around>("list_messages_around"),
    sync_entry<ListPeerMessagesArgs, list_peer_messages>("list_peer_messages"),
    sync_entry<MarkChatReadArgs, mark_chat_read>("mark_chat_read"),
    sync_entry<SetChatFlagArgs, set_chat_flag>("set_chat_flag"),
    sync_entry<IdArgs, delete_chat>("delete_chat"),
    sync_entry<IdArgs, delete_message>("delete_message"),
    sync_entry<IdArgs, raw_message>("raw_message"),
    sync_entry<IdArgs, attachment_url>("attachment_url"),
    async_entry<SaveAttachmentArgs, save_attachment>("save_attachment"),
    async_entry<SendMailArgs, send_mail>("send_mail"),
    sync_entry<SaveDraftArgs, save_draft>("save_draft"),
    sync_entry<IdArgs, delete_draft>("delete_draft"),
    sync_entry<AccountFilterArgs, list_drafts>("list_drafts"),
    sync_entry<SearchArgs, search>("search"),
    sync_entry<SuggestContactsArgs, suggest_contacts>("suggest_contacts"),
    sync_entry<NoArgs, get_settings>("get_settings"),
    sync_entry<SaveSettingsArgs, save_settings>("save_settings"),
    sync_entry<NoArgs, list_ai_providers>("list_ai_providers"),
    sync_entry<NoArgs, storage_stats>("storage_stats"),
    sync_entry<NoArgs, rebuild_chats>("rebuild_chats"),
    sync_entry<NoArgs, wipe_all>("wipe_all"),
    async_entry<OpenExternalArgs, open_external>("open_external"),
    sync_entry<NotifyArgs, notify>("notify"),
    sync_entry<SetBadgeArgs, set_badge>("set_badge"),
};

}  // namespace

// Scans in row order, so the first of two equal names wins. For "get_chat" in the table above,
// only "sync_all", also eight characters long, has its text compared and rejected before the
// match. The result points into the table, which must outlive its use.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  // Lengths first: most names are ruled out without comparing a byte.
  for (const auto& entry : table)
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  return nullptr;
}

// The array has static storage, so entry pointers taken through this span stay valid while queued
// commands run.
std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace wrenpost::shell
