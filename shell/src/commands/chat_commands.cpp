#include "commands/chat_commands.h"

namespace wrenpost::shell::commands {

Answer list_chats(const CommandContext& ctx, const ListChatsArgs& args) { return not_implemented(); }

Answer get_chat(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

Answer mark_chat_read(const CommandContext& ctx, const MarkChatReadArgs& args) { return not_implemented(); }

Answer set_chat_flag(const CommandContext& ctx, const SetChatFlagArgs& args) { return not_implemented(); }

Answer delete_chat(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

}  // namespace wrenpost::shell::commands
