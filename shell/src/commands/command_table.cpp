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

template <typename Args, Answer (*Body)(const CommandContext&, const Args&)>
Answer run_sync(const CommandContext& ctx, std::string_view name, const JsonValue& json) {
  const Args args = Args::from(ArgReader(name, json));
  return Body(ctx, args);
}

template <typename Args, asio::awaitable<Answer> (*Body)(const CommandContext&, Args)>
asio::awaitable<Answer> run_async(const CommandContext& ctx, std::string_view name, JsonValue json) {
  Args args = Args::from(ArgReader(name, json));
  co_return co_await Body(ctx, std::move(args));
}

template <typename Args, Answer (*Body)(const CommandContext&, const Args&)>
constexpr CommandEntry sync(std::string_view name) {
  return {name, RunMode::sync, &run_sync<Args, Body>, nullptr};
}

template <typename Args, asio::awaitable<Answer> (*Body)(const CommandContext&, Args)>
constexpr CommandEntry async(std::string_view name) {
  return {name, RunMode::async, nullptr, &run_async<Args, Body>};
}

using namespace commands;

const std::array<CommandEntry, 41> kCommands = {
    sync<NoArgs, list_accounts>("list_accounts"),
    sync<NoArgs, list_providers>("list_providers"),
    sync<DetectProviderArgs, detect_provider>("detect_provider"),
    async<AddAccountArgs, add_account>("add_account"),
    async<TestAccountArgs, test_account>("test_account"),
    sync<IdArgs, delete_account>("delete_account"),
    async<NoArgs, google_authorize>("google_authorize"),
    async<NoArgs, yandex_authorize>("yandex_authorize"),
    async<AddOAuthAccountArgs, add_gmail_account>("add_gmail_account"),
    async<AddOAuthAccountArgs, add_yandex_account>("add_yandex_account"),
    async<SyncAccountArgs, sync_account>("sync_account"),
    async<SyncAccountArgs, sync_inbox>("sync_inbox"),
    async<SyncAccountArgs, sync_older>("sync_older"),
    async<SyncAllArgs, sync_all>("sync_all"),
    sync<ListChatsArgs, list_chats>("list_chats"),
    sync<IdArgs, get_chat>("get_chat"),
    sync<ListMessagesArgs, list_messages>("list_messages"),
    sync<ListMessagesAroundArgs, list_messages_around>("list_messages_around"),
    sync<ListPeerMessagesArgs, list_peer_messages>("list_peer_messages"),
    sync<MarkChatReadArgs, mark_chat_read>("mark_chat_read"),
    sync<SetChatFlagArgs, set_chat_flag>("set_chat_flag"),
    sync<IdArgs, delete_chat>("delete_chat"),
    sync<IdArgs, delete_message>("delete_message"),
    sync<IdArgs, raw_message>("raw_message"),
    sync<IdArgs, attachment_url>("attachment_url"),
    async<SaveAttachmentArgs, save_attachment>("save_attachment"),
    async<SendMailArgs, send_mail>("send_mail"),
    sync<SaveDraftArgs, save_draft>("save_draft"),
    sync<IdArgs, delete_draft>("delete_draft"),
    sync<AccountFilterArgs, list_drafts>("list_drafts"),
    sync<SearchArgs, search>("search"),
    sync<SuggestContactsArgs, suggest_contacts>("suggest_contacts"),
    sync<NoArgs, get_settings>("get_settings"),
    sync<SaveSettingsArgs, save_settings>("save_settings"),
    sync<NoArgs, list_ai_providers>("list_ai_providers"),
    sync<NoArgs, storage_stats>("storage_stats"),
    sync<NoArgs, rebuild_chats>("rebuild_chats"),
    sync<NoArgs, wipe_all>("wipe_all"),
    async<OpenExternalArgs, open_external>("open_external"),
    sync<NotifyArgs, notify>("notify"),
    sync<SetBadgeArgs, set_badge>("set_badge"),
};

}  // namespace

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  // Lengths first: most names are ruled out without comparing a byte.
  for (const auto& entry : table)
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  return nullptr;
}

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace wrenpost::shell
