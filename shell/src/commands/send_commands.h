#pragma once
// Command bodies: sending mail and handing out attachments (address for the page, saving to a file).
#include <asio/awaitable.hpp>

#include "commands/answers.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

Answer attachment_url(const CommandContext& ctx, const IdArgs& args);
asio::awaitable<Answer> save_attachment(const CommandContext& ctx, SaveAttachmentArgs args);
asio::awaitable<Answer> send_mail(const CommandContext& ctx, SendMailArgs args);

}  // namespace wrenpost::shell::commands
