/*
 * Reads one chat page ahead of the request for it and gives the finished answer out at most once.
 * The arguments are derived from the account list, the answer is built by the same function that
 * serves any arguments, and the store's write figure is noted beside it. The page then waits
 * behind a mutex until a request with equal arguments and an equal write figure takes it.
 */
#include "commands/first_chat_page.h"

#include <utility>

#include "commands/answers.h"
#include "records/mail_records.h"

namespace wrenpost::shell::commands {

namespace {

bool same_args(const ListChatsArgs& a, const ListChatsArgs& b) {
  return a.account_id == b.account_id && a.include_archived == b.include_archived && a.limit == b.limit &&
         a.offset == b.offset;
}

}  // namespace

ListChatsArgs first_chat_page_args(const std::vector<api::AccountDto>& accounts) {
  ListChatsArgs args;
  if (accounts.size() == 1) args.account_id = accounts.front().id;
  args.limit = kFirstChatPageSize;
  return args;
}

Answer chat_page_answer(const api::Core& core, const ListChatsArgs& args) {
  auto chats = WP_TRY(core.list_chats(args.account_id, args.include_archived, args.limit, args.offset));
  return list_answer(chats, records::write_chat);
}

std::optional<ChatPageRead> read_first_chat_page(const api::Core& core) {
  // Both figures equal: no write came between the accounts and the page, so the page is the store's.
  const std::int64_t before = core.store_writes();
  auto accounts = core.list_accounts();
  // A failure here is dropped, not reported: the caller only learns that there is no page.
  if (!accounts) return std::nullopt;
  const ListChatsArgs args = first_chat_page_args(*accounts);
  auto answer = chat_page_answer(core, args);
  if (!answer || core.store_writes() != before) return std::nullopt;
  return ChatPageRead{args, before, std::move(answer).value()};
}

void FirstChatPage::keep(std::optional<ChatPageRead> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

std::optional<std::string> FirstChatPage::take(const ListChatsArgs& args, std::int64_t store_writes) {
  std::optional<ChatPageRead> page;
  {
    std::lock_guard lock(mutex_);
    // The swap empties page_ before the checks, so a mismatch uses the page up too, and the
    // comparison runs outside the lock.
    page.swap(page_);
  }
  if (!page || page->store_writes != store_writes || !same_args(page->args, args)) return std::nullopt;
  return std::move(page->answer);
}

}  // namespace wrenpost::shell::commands
