/*
 * Turns chat requests into calls on the core and their results into JSON answers. WP_TRY leaves
 * the body with the core's error when a call fails, so a null answer is reached only after the
 * change succeeded.
 */
#include "commands/chat_commands.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/app_state.h"
#include "commands/first_chat_page.h"
#include "records/mail_records.h"

namespace wrenpost::shell::commands {

namespace {

// The flag names the interface sends, compared exactly, and the core's flag numbers.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 3> kChatFlags = {{
    {"pinned", 0},
    {"muted", 1},
    {"archived", 2},
}};

}  // namespace

Answer list_chats(const CommandContext& ctx, const ListChatsArgs& args) {
  // take receives the arguments and the core's current store_writes() value; a page it hands back
  // becomes the answer and the chats are not queried.
  if (auto kept = ctx.state.first_chats.take(args, ctx.core().store_writes())) return std::move(*kept);
  return chat_page_answer(ctx.core(), args);
}

Answer get_chat(const CommandContext& ctx, const IdArgs& args) {
  auto chat = WP_TRY(ctx.core().get_chat(args.id));
  return optional_record_answer(chat, records::write_chat);
}

Answer mark_chat_read(const CommandContext& ctx, const MarkChatReadArgs& args) {
  WP_TRY(ctx.core().mark_chat_read(args.id, args.read));
  return null_answer();
}

Answer set_chat_flag(const CommandContext& ctx, const SetChatFlagArgs& args) {
  for (const auto& [name, number] : kChatFlags) {
    if (args.flag != name) continue;
    WP_TRY(ctx.core().set_chat_flag(args.id, number, args.value));
    return null_answer();
  }
  // Reached when no name matched, for example "Pinned"; the core has not been called by then.
  return Error(fmt::format("неизвестный флаг {}", args.flag));
}

Answer delete_chat(const CommandContext& ctx, const IdArgs& args) {
  WP_TRY(ctx.core().delete_chat(args.id));
  return null_answer();
}

}  // namespace wrenpost::shell::commands
