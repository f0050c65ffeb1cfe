// The chat summary recomputed from live messages: counts, unread rules, last message, preview,
// from-me flag, attachments, deletion of an emptied chat, and the title rules.
#include <gtest/gtest.h>

#include <string>

#include "store/chat_counters.h"
#include "store/chats.h"
#include "support/store_fixture.h"

namespace wrenpost::store {
namespace {

using testing::MessageRow;

class ChatCountersTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    account_ = add_account("me@x.org");
    chat_ = add_chat(account_, "p@x.org", "", "Пётр");
  }
  MessageRow in_chat() const {
    MessageRow row;
    row.account_id = account_;
    row.chat_id = chat_;
    return row;
  }
  ChatDto chat() const {
    auto dto = get_chat(store(), chat_);
    EXPECT_TRUE(dto.ok() && dto->has_value());
    return dto.ok() && dto->has_value() ? **dto : ChatDto{};
  }
  std::int64_t account_ = 0;
  std::int64_t chat_ = 0;
};

TEST_F(ChatCountersTest, OnlyLiveInboxNonDraftMessagesCountAsUnread) {
  struct Case {
    const char* name;
    const char* folder_role;
    int is_read, is_draft, is_deleted;
    std::int64_t unread, count;
  };
  const Case cases[] = {
      {"unread inbox", "inbox", 0, 0, 0, 1, 1},
      {"read inbox", "inbox", 1, 0, 0, 0, 1},
      {"unread sent", "sent", 0, 0, 0, 0, 1},
      {"unread other", "other", 0, 0, 0, 0, 1},
      {"unread draft in inbox", "inbox", 0, 1, 0, 0, 1},
      {"unread deleted", "inbox", 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM messages");
    MessageRow row = in_chat();
    row.folder_role = c.folder_role;
    row.is_read = c.is_read;
    row.is_draft = c.is_draft;
    row.is_deleted = c.is_deleted;
    add_message(row);
    MessageRow live = in_chat();  // keeps the chat alive
    live.is_read = 1;
    add_message(live);
    ASSERT_TRUE(recompute_chat(store(), chat_).ok());
    EXPECT_EQ(chat().unread_count, c.unread);
    EXPECT_EQ(chat().message_count, c.count + 1);
  }
}

TEST_F(ChatCountersTest, NewestLiveMessageGivesTimePreviewAndFromMe) {
  MessageRow older = in_chat();
  older.date = "2024-01-01T00:00:00Z";
  older.snippet = "старое";
  older.attachment_count = 2;
  add_message(older);
  MessageRow newest = in_chat();
  newest.date = "2024-03-01T00:00:00Z";
  newest.from_email = " <ME@X.org> ";
  newest.snippet = " \t\u00a0 ";  // blank in Unicode terms: the body text is used
  newest.body_text = "  Привет,\n  как   дела?  ";
  add_message(newest);
  MessageRow deleted = in_chat();
  deleted.date = "2025-01-01T00:00:00Z";
  deleted.snippet = "удалено";
  deleted.is_deleted = 1;
  add_message(deleted);

  ASSERT_TRUE(recompute_chat(store(), chat_).ok());
  ChatDto dto = chat();
  EXPECT_EQ(dto.message_count, 2);
  EXPECT_EQ(dto.last_message_at.value_or(""), "2024-03-01T00:00:00Z");
  EXPECT_EQ(dto.last_message_preview.value_or(""), "Привет, как дела?");
  EXPECT_TRUE(dto.last_message_from_me);
  EXPECT_TRUE(dto.has_attachments);

  sql("UPDATE messages SET from_email = 'someone@x.org', snippet = '" + std::string(200, 'a') +
      "', attachment_count = 0 WHERE date = '2024-03-01T00:00:00Z';"
      "UPDATE messages SET attachment_count = 0");
  ASSERT_TRUE(recompute_chat(store(), chat_).ok());
  dto = chat();
  EXPECT_FALSE(dto.last_message_from_me);
  EXPECT_FALSE(dto.has_attachments);
  EXPECT_EQ(dto.last_message_preview.value_or(""), std::string(160, 'a') + "…");
}

TEST_F(ChatCountersTest, LosingTheLastLiveMessageDeletesTheChatAndUnfilesItsDeletedRows) {
  std::int64_t other_chat = add_chat(account_, "q@x.org");
  MessageRow kept;
  kept.account_id = account_;
  kept.chat_id = other_chat;
  add_message(kept);
  MessageRow gone = in_chat();
  gone.is_deleted = 1;
  add_message(gone);
  add_message(gone);

  ASSERT_TRUE(recompute_chat(store(), chat_).ok());
  auto missing = get_chat(store(), chat_);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(int_of("SELECT count(*) FROM messages"), 3) << "deleted letters keep their rows";
  EXPECT_EQ(int_of("SELECT count(*) FROM messages WHERE chat_id IS NULL AND is_deleted = 1"), 2);
  EXPECT_EQ(int_of("SELECT count(*) FROM chats"), 1);
}

TEST_F(ChatCountersTest, UnknownChatFailsAndWritesNothing) {
  sql("CREATE TABLE hits(n); CREATE TRIGGER count_hits AFTER UPDATE ON chats BEGIN INSERT INTO hits VALUES (1); END;");
  EXPECT_FALSE(recompute_chat(store(), chat_ + 100).ok());
  EXPECT_EQ(int_of("SELECT count(*) FROM hits"), 0);
  EXPECT_EQ(int_of("SELECT count(*) FROM chats"), 1);
}

TEST_F(ChatCountersTest, TitleIsSettledOnlyWhileBlankOrThePlaceholder) {
  struct Case {
    const char* name;
    std::string title;
    const char* from_name;
    const char* subject;
    const char* from_email;
    const char* expected;
  };
  const std::string placeholder(kGroupChatPlaceholder);
  const Case cases[] = {
      {"placeholder takes the sender name", placeholder, "Анна", "Re: План", "anna@x.org", "Анна"},
      {"blank name takes the cleaned subject", placeholder, "  ", "Re: RE: План", "anna@x.org", "План"},
      {"blank subject takes the address", placeholder, "", " \t", "Anna@X.org", "Anna@X.org"},
      {"empty title", "", "Анна", "", "anna@x.org", "Анна"},
      {"white space title", " \u3000 ", "Анна", "", "anna@x.org", "Анна"},
      {"placeholder with a space is a real title", placeholder + " ", "Анна", "", "anna@x.org",
       "Групповое обсуждение "},
      {"real title stays", "Пётр", "Анна", "", "anna@x.org", "Пётр"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM messages");
    {
      auto db = store().lock();
      auto stmt = db->prepare("UPDATE chats SET title = ?1");
      stmt->bind_text(1, c.title);
      ASSERT_TRUE(stmt->run().ok());
    }
    MessageRow oldest = in_chat();
    oldest.date = "2024-01-01T00:00:00Z";
    oldest.from_name = c.from_name;
    oldest.subject = c.subject;
    oldest.from_email = c.from_email;
    add_message(oldest);
    MessageRow later = in_chat();
    later.date = "2024-02-01T00:00:00Z";
    later.from_name = "Позже";
    add_message(later);
    MessageRow deleted_older = in_chat();  // soft-deleted rows never give the title
    deleted_older.date = "2023-01-01T00:00:00Z";
    deleted_older.from_name = "Удалён";
    deleted_older.is_deleted = 1;
    add_message(deleted_older);
    ASSERT_TRUE(recompute_chat(store(), chat_).ok());
    EXPECT_EQ(chat().title, c.expected);
  }
}

TEST_F(ChatCountersTest, ASettledTitleIsNotRecomputedWhenOlderMailArrives) {
  sql("UPDATE chats SET title = ''");
  MessageRow first = in_chat();
  first.date = "2024-02-01T00:00:00Z";
  first.from_name = "Первый";
  add_message(first);
  ASSERT_TRUE(recompute_chat(store(), chat_).ok());
  MessageRow older = in_chat();
  older.date = "2023-01-01T00:00:00Z";
  older.from_name = "Старший";
  add_message(older);
  ASSERT_TRUE(recompute_chat(store(), chat_).ok());
  EXPECT_EQ(chat().title, "Первый");
}

}  // namespace
}  // namespace wrenpost::store
