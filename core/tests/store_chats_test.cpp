// Chat rows: list order and filters, one chat, lookup and insertion by grouping keys, flags,
// marking read, deletion, the account reset of the rebuild, and the reads chat assignment makes.
#include <gtest/gtest.h>

#include <vector>

#include "store/chats.h"
#include "support/store_fixture.h"

namespace wrenpost::store {
namespace {

using testing::MessageRow;

std::vector<std::int64_t> ids_of(const Result<std::vector<ChatDto>>& chats) {
  std::vector<std::int64_t> ids;
  if (chats.ok())
    for (const ChatDto& chat : *chats) ids.push_back(chat.id);
  return ids;
}

class ChatsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    a_ = add_account("a@x.org");
    b_ = add_account("b@x.org");
  }
  std::int64_t chat_at(std::int64_t account, const char* peer, const char* last_at, int pinned = 0, int archived = 0) {
    std::int64_t id = add_chat(account, peer);
    auto db = store().lock();
    auto stmt = db->prepare("UPDATE chats SET last_message_at = ?2, is_pinned = ?3, is_archived = ?4 WHERE id = ?1");
    stmt->bind_int(1, id).bind_int(3, pinned).bind_int(4, archived);
    if (last_at) stmt->bind_text(2, last_at);
    EXPECT_TRUE(stmt->run().ok());
    return id;
  }
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

TEST_F(ChatsTest, ListOrdersPinnedFirstThenNewestWithMissingTimesLast) {
  std::int64_t old_pinned = chat_at(a_, "p1", "2023-01-01T00:00:00Z", 1);
  std::int64_t today = chat_at(a_, "p2", "2024-06-01T00:00:00Z");
  std::int64_t never = chat_at(a_, "p3", nullptr);
  std::int64_t newer_pinned = chat_at(b_, "p4", "2023-06-01T00:00:00Z", 1);
  std::int64_t pinned_never = chat_at(b_, "p5", nullptr, 1);
  std::int64_t yesterday = chat_at(b_, "p6", "2024-05-31T00:00:00Z");
  std::int64_t archived = chat_at(a_, "p7", "2024-07-01T00:00:00Z", 0, 1);

  struct Case {
    const char* name;
    std::optional<std::int64_t> account;
    bool include_archived;
    std::int64_t limit, offset;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"all accounts", std::nullopt, false, -1, 0,
       {newer_pinned, old_pinned, pinned_never, today, yesterday, never}},
      {"archived in place", std::nullopt, true, -1, 0,
       {newer_pinned, old_pinned, pinned_never, archived, today, yesterday, never}},
      {"one account", a_, false, 100, 0, {old_pinned, today, never}},
      {"page", std::nullopt, false, 2, 2, {pinned_never, today}},
      {"negative limit from offset", std::nullopt, false, -5, 4, {yesterday, never}},
      {"offset past the end", std::nullopt, true, 10, 50, {}},
      {"zero limit", std::nullopt, true, 0, 0, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ids_of(list_chats(store(), c.account, c.include_archived, c.limit, c.offset)), c.expected) << c.name;
}

TEST_F(ChatsTest, GetChatFillsEveryFieldAndNullsStayNull) {
  NewChat fresh{.account_id = a_, .date = "2024-05-01T10:00:00Z", .peer_key = "p@x.org", .subject_key = "тема",
                .title = "Пётр", .subtitle = "p@x.org", .peer_email = std::nullopt, .is_group = true};
  auto id = insert_chat(store(), fresh);
  ASSERT_TRUE(id.ok()) << id.error().full_text();
  auto chat = get_chat(store(), *id);
  ASSERT_TRUE(chat.ok() && chat->has_value());
  const ChatDto& dto = **chat;
  EXPECT_EQ(dto.account_id, a_);
  EXPECT_EQ(dto.title, "Пётр");
  EXPECT_EQ(dto.subtitle, "p@x.org");
  EXPECT_FALSE(dto.peer_email);
  EXPECT_TRUE(dto.is_group);
  EXPECT_EQ(dto.last_message_at.value_or(""), "2024-05-01T10:00:00Z");  // the message's date
  EXPECT_FALSE(dto.last_message_preview);
  EXPECT_EQ(dto.subject_key.value_or(""), "тема");
  EXPECT_EQ(dto.message_count, 0);
  EXPECT_EQ(dto.unread_count, 0);
  EXPECT_FALSE(dto.is_pinned || dto.is_muted || dto.is_archived || dto.last_message_from_me || dto.has_attachments);
  EXPECT_EQ(text_of("SELECT length(created_at) FROM chats"), "24");

  sql("UPDATE chats SET last_message_at = NULL");
  EXPECT_FALSE(get_chat(store(), *id)->value().last_message_at);
  sql("DELETE FROM chats");
  auto gone = get_chat(store(), *id);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

TEST_F(ChatsTest, GroupingTripleIsUniquePerAccountAndFoundExactly) {
  NewChat chat;
  chat.account_id = a_;
  chat.date = "d";
  chat.peer_key = "p@x.org";
  chat.subject_key = "topic";
  chat.title = "t";
  auto first = insert_chat(store(), chat);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(insert_chat(store(), chat).ok());
  chat.account_id = b_;
  auto other_account = insert_chat(store(), chat);
  ASSERT_TRUE(other_account.ok());

  EXPECT_EQ(find_chat(store(), a_, "p@x.org", "topic")->value_or(0), *first);
  EXPECT_EQ(find_chat(store(), b_, "p@x.org", "topic")->value_or(0), *other_account);
  EXPECT_FALSE(find_chat(store(), a_, "P@x.org", "topic")->has_value());
  EXPECT_FALSE(find_chat(store(), a_, "p@x.org", "Topic")->has_value());
  EXPECT_FALSE(find_chat(store(), a_, "p@x.org", "")->has_value());
}

TEST_F(ChatsTest, FlagsSetTheirOwnColumnOnly) {
  std::int64_t chat = add_chat(a_, "p");
  const std::pair<std::int64_t, const char*> flags[] = {{0, "is_pinned"}, {1, "is_muted"}, {2, "is_archived"}};
  for (const auto& [number, column] : flags) {
    auto flag = chat_flag_from_number(number);
    ASSERT_TRUE(flag);
    ASSERT_TRUE(set_chat_column(store(), *flag, chat, true).ok());
    EXPECT_EQ(text_of("SELECT is_pinned || is_muted || is_archived FROM chats"),
              std::string(number == 0 ? "100" : number == 1 ? "010" : "001"))
        << column;
    ASSERT_TRUE(set_chat_column(store(), *flag, chat, false).ok());
  }
  EXPECT_EQ(text_of("SELECT is_pinned || is_muted || is_archived FROM chats"), "000");
  EXPECT_FALSE(chat_flag_from_number(3));
  EXPECT_FALSE(chat_flag_from_number(-1));
}

TEST_F(ChatsTest, MarkReadTouchesEveryMessageAndZeroesTheCountOnlyWhenReading) {
  std::int64_t chat = add_chat(a_, "p");
  std::int64_t other = add_chat(a_, "q");
  add_message({.account_id = a_, .chat_id = chat});
  add_message({.account_id = a_, .chat_id = chat, .is_draft = 1});
  add_message({.account_id = a_, .chat_id = chat, .is_deleted = 1});
  add_message({.account_id = a_, .chat_id = other});
  sql("UPDATE chats SET unread_count = 3");

  ASSERT_TRUE(mark_chat_read(store(), chat, true).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM messages WHERE is_read = 1"), 3);  // deleted and drafts too
  EXPECT_EQ(int_of("SELECT unread_count FROM chats WHERE id = 1"), 0);
  EXPECT_EQ(int_of("SELECT unread_count FROM chats WHERE id = 2"), 3);

  sql("CREATE TABLE hits(n); CREATE TRIGGER count_hits AFTER UPDATE ON messages BEGIN INSERT INTO hits VALUES (1); END;");
  ASSERT_TRUE(mark_chat_read(store(), chat, true).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM hits"), 0);  // nothing left to change

  sql("UPDATE chats SET unread_count = 7 WHERE id = 1");
  ASSERT_TRUE(mark_chat_read(store(), chat, false).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM messages WHERE is_read = 0"), 4);
  EXPECT_EQ(int_of("SELECT unread_count FROM chats WHERE id = 1"), 7);  // left to the recompute
}

TEST_F(ChatsTest, DeleteChatTakesMessagesAttachmentsAndSearchEntriesButKeepsDrafts) {
  std::int64_t chat = add_chat(a_, "p");
  std::int64_t kept_chat = add_chat(a_, "q");
  std::int64_t gone = add_message({.account_id = a_, .chat_id = chat});
  std::int64_t kept = add_message({.account_id = a_, .chat_id = kept_chat});
  add_fts(gone, "gone words");
  add_fts(kept, "kept words");
  sql("INSERT INTO attachments(message_id) VALUES (" + std::to_string(gone) + ");"
      "INSERT INTO drafts(account_id, chat_id, updated_at) VALUES (1, " + std::to_string(chat) + ", 'x');"
      "INSERT INTO blobs(hash, size_bytes, created_at) VALUES ('h', 1, 'x');");

  ASSERT_TRUE(delete_chat(store(), chat).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM chats"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM attachments"), 0);
  EXPECT_EQ(int_of("SELECT chat_id FROM drafts"), chat);
  EXPECT_EQ(int_of("SELECT count(*) FROM blobs"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'gone'"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'kept'"), 1);
  EXPECT_TRUE(delete_chat(store(), 999).ok());
}

TEST_F(ChatsTest, DeleteChatIsAllOrNothing) {
  std::int64_t chat = add_chat(a_, "p");
  add_message({.account_id = a_, .chat_id = chat});
  // A trigger refusing the chat's deletion makes the last statement fail: the messages must stay.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON chats BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(delete_chat(store(), chat).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(int_of("SELECT count(*) FROM chats"), 1);
}

TEST_F(ChatsTest, ResetDetachesAndDropsOneAccountOnlyOrNothingOnFailure) {
  std::int64_t chat_a = add_chat(a_, "p");
  std::int64_t chat_b = add_chat(b_, "p");
  add_message({.account_id = a_, .chat_id = chat_a});
  add_message({.account_id = a_, .chat_id = chat_a, .is_deleted = 1});
  add_message({.account_id = b_, .chat_id = chat_b});

  sql("CREATE TRIGGER refuse BEFORE DELETE ON chats WHEN old.account_id = 2 BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_FALSE(reset_account_chats(store(), b_).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM messages WHERE chat_id IS NULL"), 0);  // rolled back

  ASSERT_TRUE(reset_account_chats(store(), a_).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM messages"), 3);  // detached, not cascaded away
  EXPECT_EQ(int_of("SELECT count(*) FROM messages WHERE account_id = 1 AND chat_id IS NULL"), 2);
  EXPECT_EQ(int_of("SELECT count(*) FROM chats WHERE account_id = 1"), 0);
  EXPECT_EQ(int_of("SELECT chat_id FROM messages WHERE account_id = 2"), chat_b);

  std::int64_t again = add_chat(a_, "p");
  EXPECT_GT(again, chat_b);  // ids are not reused
  ASSERT_TRUE(set_message_chat(store(), 1, again).ok());
  EXPECT_EQ(int_of("SELECT chat_id FROM messages WHERE id = 1"), again);
}

TEST_F(ChatsTest, ThreadParentMatchesTheExactIdOfOneAccountWithAChat) {
  std::int64_t chat = add_chat(a_, "p");
  add_message({.account_id = a_, .message_id_hdr = "<Orphan@x>"});  // no chat
  add_message({.account_id = a_, .chat_id = chat, .message_id_hdr = "<Root@x>", .from_email = "Boss@X.org",
               .is_deleted = 1});
  add_message({.account_id = b_, .message_id_hdr = "<Other@x>"});

  auto parent = find_thread_parent(store(), a_, "<Root@x>");
  ASSERT_TRUE(parent.ok() && parent->has_value());
  EXPECT_EQ((*parent)->chat_id, chat);
  EXPECT_EQ((*parent)->from_email, "Boss@X.org");  // as stored; the caller normalises
  for (const char* miss : {"<root@x>", "Root@x", "<Orphan@x>"})
    EXPECT_FALSE(find_thread_parent(store(), a_, miss)->has_value()) << miss;
  EXPECT_FALSE(find_thread_parent(store(), a_, "<Other@x>")->has_value());
}

TEST_F(ChatsTest, RegroupRowsAreLiveMessagesByDateThenId) {
  sql("INSERT INTO messages(account_id, date, fetched_at, from_email, from_name, subject, subject_key, to_json, "
      "cc_json, bcc_json, folder_role, is_bulk, is_draft, message_id_hdr, in_reply_to, references_json) VALUES "
      "(1, '2024-02-01T00:00:00Z', 'f', 'x@y', 'X', 'Re: Hi', 'hi', '[{\"name\":null,\"email\":\"a@x.org\"}]', "
      "'[]', '[]', 'inbox', 1, 0, '<m1@y>', '<m0@y>', '[\"<m0@y>\"]'),"
      "(1, '2024-01-01T00:00:00Z', 'f', 'z@y', '', 'Hi', 'hi', 'not json', '[]', '[]', 'sent', 0, 1, NULL, NULL, '[]'),"
      "(1, '2024-01-01T00:00:00Z', 'f', 'w@y', '', '', '', '[]', '[]', '[]', 'inbox', 0, 0, NULL, NULL, '[]');"
      "INSERT INTO messages(account_id, date, fetched_at, is_deleted) VALUES (1, '2023-01-01T00:00:00Z', 'f', 1);"
      "INSERT INTO messages(account_id, date, fetched_at) VALUES (2, '2023-01-01T00:00:00Z', 'f');");
  auto rows = messages_for_regroup(store(), a_);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, 2);
  EXPECT_EQ((*rows)[1].id, 3);
  EXPECT_EQ((*rows)[2].id, 1);
  const GroupingRow& reply = (*rows)[2];
  EXPECT_EQ(reply.from_email, "x@y");
  EXPECT_EQ(reply.from_name, "X");
  EXPECT_EQ(reply.subject_key, "hi");
  EXPECT_EQ(reply.to_json, "[{\"name\":null,\"email\":\"a@x.org\"}]");
  EXPECT_EQ(reply.is_bulk, 1);
  EXPECT_EQ(reply.message_id_hdr.value_or(""), "<m1@y>");
  EXPECT_EQ(reply.in_reply_to.value_or(""), "<m0@y>");
  EXPECT_EQ(reply.references_json, "[\"<m0@y>\"]");
  EXPECT_EQ((*rows)[0].to_json, "not json");  // decoding is the rebuild's business
  EXPECT_EQ((*rows)[0].folder_role, "sent");
  EXPECT_EQ((*rows)[0].is_draft, 1);
  EXPECT_FALSE((*rows)[0].message_id_hdr);
}

}  // namespace
}  // namespace wrenpost::store
