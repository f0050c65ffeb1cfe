#pragma once
// Command bodies: listing chats and changing a chat's read state and flags.
#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

Answer list_chats(const CommandContext& ctx, const ListChatsArgs& args);
Answer get_chat(const CommandContext& ctx, const IdArgs& args);
Answer mark_chat_read(const CommandContext& ctx, const MarkChatReadArgs& args);
Answer set_chat_flag(const CommandContext& ctx, const SetChatFlagArgs& args);
Answer delete_chat(const CommandContext& ctx, const IdArgs& args);

}  // namespace wrenpost::shell::commands
