#pragma once
// The chat page the interface asks for first when it starts, read once beside the window's own
// start (the page is still loading then) and handed to the first list_chats, so the chat list
// waits on no store work of its own.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/core.h"
#include "commands/command_args.h"
#include "commands/command_context.h"

namespace wrenpost::shell::commands {

// Chats on the interface's first page.
inline constexpr std::int64_t kFirstChatPageSize = 200;

// The arguments of the interface's first list_chats: the unarchived chats of its one account, or of
// every account when there are none or several, the newest first page.
ListChatsArgs first_chat_page_args(const std::vector<api::AccountDto>& accounts);

// The answer of list_chats for `args`.
Answer chat_page_answer(const api::Core& core, const ListChatsArgs& args);

// A list_chats answer and the store's write figure it was read at.
struct ChatPageRead {
  ListChatsArgs args;
  std::int64_t store_writes = 0;
  std::string answer;
};

// The page with the arguments the interface will ask with; none when the reading fails or the
// store was written to meanwhile.
std::optional<ChatPageRead> read_first_chat_page(const api::Core& core);

class FirstChatPage {
 public:
  void keep(std::optional<ChatPageRead> page);

  // The kept answer when `args` are the ones it was read for and nothing was written to the store
  // since (`store_writes` is Core::store_writes now). Only the first list_chats is served from it:
  // every call lets it go.
  std::optional<std::string> take(const ListChatsArgs& args, std::int64_t store_writes);

 private:
  std::mutex mutex_;
  std::optional<ChatPageRead> page_;
};

}  // namespace wrenpost::shell::commands
