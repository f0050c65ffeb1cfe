#include "commands/message_commands.h"

namespace wrenpost::shell::commands {

Answer list_messages(const CommandContext& ctx, const ListMessagesArgs& args) { return not_implemented(); }

Answer list_messages_around(const CommandContext& ctx, const ListMessagesAroundArgs& args) { return not_implemented(); }

Answer list_peer_messages(const CommandContext& ctx, const ListPeerMessagesArgs& args) { return not_implemented(); }

Answer delete_message(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

Answer raw_message(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

}  // namespace wrenpost::shell::commands
