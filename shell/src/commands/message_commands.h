#pragma once
// Command bodies: reading a chat's messages, a message's raw source, and deleting messages.
#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

Answer list_messages(const CommandContext& ctx, const ListMessagesArgs& args);
Answer list_messages_around(const CommandContext& ctx, const ListMessagesAroundArgs& args);
Answer list_peer_messages(const CommandContext& ctx, const ListPeerMessagesArgs& args);
Answer delete_message(const CommandContext& ctx, const IdArgs& args);
Answer raw_message(const CommandContext& ctx, const IdArgs& args);

}  // namespace wrenpost::shell::commands
