// Chat operations killed midway: a child process regroups or marks read on the shared store and
// dies at an exact statement; what it leaves must still put every letter in a chat whose counters
// agree with its messages.
#include <gtest/gtest.h>

#include <string>

#include "chat/assign.h"
#include "chat/rebuild.h"
#include "support/forked_child.h"
#include "support/kill_point.h"
#include "support/mail_store.h"

namespace wrenpost::chat {
namespace {

using namespace wrenpost::testing;

// Opens its own connection to the folder (as a second start would), arms the kill point and runs
// the operation, which must not come back.
template <typename Operation>
ChildEnd kill_during(const std::filesystem::path& dir, std::string_view trigger, Operation operation) {
  return run_in_child([&] {
    auto store = store::Store::open(dir, kTestKey);
    if (!store.ok()) return 10;
    if (!arm_kill_point(*store->lock(), trigger)) return 11;
    Status done = operation(*store);
    return done.ok() ? 12 : 13;
  });
}

class ChatCrashTest : public ::testing::Test {
 protected:
  MailStore ms;
  std::int64_t account = ms.add_account("me@example.org");

  std::int64_t chats_with_unread_counts_that_differ_from_a_recount() {
    return ms.query_int(
        "SELECT count(*) FROM chats c WHERE unread_count <> (SELECT count(*) FROM messages m "
        "WHERE m.chat_id = c.id AND is_read = 0 AND is_deleted = 0 AND is_draft = 0 AND folder_role = 'inbox')");
  }
};

TEST_F(ChatCrashTest, RebuildKilledMidwayLeavesEveryLetterInAChat) {
  // Five letters from two people, each in a chat of its own, to be regrouped into two.
  for (int i = 0; i < 5; ++i) {
    const std::int64_t chat = ms.add_chat(account, "old-" + std::to_string(i));
    ms.add_message({.account_id = account, .chat_id = chat, .from_email = i % 2 ? "anna@example.org" : "bob@example.org",
                    .date = "2024-01-0" + std::to_string(i + 1) + "T00:00:00Z"});
  }
  ms.exec("UPDATE messages SET subject_key = 'plans'");
  const std::string letters_without_chat = "SELECT count(*) FROM messages WHERE chat_id IS NULL OR chat_id NOT IN "
                                           "(SELECT id FROM chats)";

  // Dies as the third letter is attached to its new chat.
  EXPECT_EQ(kill_during(ms.dir(),
                        "BEFORE UPDATE OF chat_id ON messages WHEN NEW.chat_id IS NOT NULL AND NEW.id = 3 "
                        "BEGIN SELECT kill_child(); END",
                        [](const store::Store& s) { return chat::rebuild_all_chats(s); }),
            ChildEnd::exited(kKilledAtPoint));
  EXPECT_EQ(ms.query_int(letters_without_chat), 0);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM chats"), 5);

  // The next rebuild finishes the work.
  ASSERT_TRUE(rebuild_all_chats(ms.store()).ok());
  EXPECT_EQ(ms.query_int(letters_without_chat), 0);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM chats"), 2);
  EXPECT_EQ(chats_with_unread_counts_that_differ_from_a_recount(), 0);
}

TEST_F(ChatCrashTest, MarkReadKilledBeforeTheCountersLeavesThemRight) {
  const std::int64_t chat = ms.add_chat(account, "anna@example.org");
  for (int i = 0; i < 2; ++i) ms.add_message({.account_id = account, .chat_id = chat, .from_email = "anna@example.org"});
  ms.exec("UPDATE chats SET unread_count = 2");

  EXPECT_EQ(kill_during(ms.dir(), "BEFORE UPDATE ON chats BEGIN SELECT kill_child(); END",
                        [chat](const store::Store& s) { return chat::mark_chat_read(s, chat, true); }),
            ChildEnd::exited(kKilledAtPoint));
  EXPECT_EQ(chats_with_unread_counts_that_differ_from_a_recount(), 0);
  EXPECT_EQ(ms.query_int("SELECT unread_count FROM chats"), 2);
}

}  // namespace
}  // namespace wrenpost::chat
