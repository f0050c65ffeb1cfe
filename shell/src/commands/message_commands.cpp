/*
 * Each body makes one call into the core and turns the result into an answer; an error from the
 * core ends the body early through WP_TRY. The three list readers differ only in how they choose
 * messages: they share one record writer, so a message has the same form whichever of them
 * returned it.
 */
#include "commands/message_commands.h"

#include "records/mail_records.h"

namespace wrenpost::shell::commands {

Answer list_messages(const CommandContext& ctx, const ListMessagesArgs& args) {
  auto messages = WP_TRY(ctx.core().list_messages(args.chat_id, args.limit, args.before));
  return list_answer(messages, records::write_message);
}

Answer list_messages_around(const CommandContext& ctx, const ListMessagesAroundArgs& args) {
  auto messages = WP_TRY(ctx.core().list_messages_around(args.chat_id, args.message_id, args.limit));
  return list_answer(messages, records::write_message);
}

Answer list_peer_messages(const CommandContext& ctx, const ListPeerMessagesArgs& args) {
  auto messages =
      WP_TRY(ctx.core().list_peer_messages(args.chat_id, args.limit, args.before, args.include_archived));
  return list_answer(messages, records::write_message);
}

Answer delete_message(const CommandContext& ctx, const IdArgs& args) {
  WP_TRY(ctx.core().delete_message(args.id));
  // Success has no data to carry, so the answer is null.
  return null_answer();
}

Answer raw_message(const CommandContext& ctx, const IdArgs& args) {
  auto raw = WP_TRY(ctx.core().raw_message(args.id));
  return optional_record_answer(raw, records::write_raw_message);
}

}  // namespace wrenpost::shell::commands
