#include "commands/send_commands.h"

namespace wrenpost::shell::commands {

Answer attachment_url(const CommandContext& ctx, const IdArgs& args) { return not_implemented(); }

asio::awaitable<Answer> save_attachment(const CommandContext& ctx, SaveAttachmentArgs args) { co_return not_implemented(); }

asio::awaitable<Answer> send_mail(const CommandContext& ctx, SendMailArgs args) { co_return not_implemented(); }

}  // namespace wrenpost::shell::commands
