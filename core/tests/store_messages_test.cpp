// Message pages of a chat, of a correspondent and around one message; attachments; raw source;
// soft deletion; rows that do not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/messages.h"
#include "store/messages.h"
#include "support/mail_store.h"
#include "util/log.h"

namespace wrenpost::store {
namespace {

using testing::MailStore;

// Reduces a page to its dates in page order, so one comparison checks which letters came, in what
// order and whether one came twice.
std::vector<std::string> dates_of(const std::vector<MessageDto>& messages) {
  std::vector<std::string> dates;
  for (const MessageDto& m : messages) dates.push_back(m.date);
  return dates;
}

// Takes 1 to 9 only. The fixed width makes text order equal day order: day(10) would give
// "2024-01-010T00:00:00Z", which sorts before day(1) because '0' comes before 'T'.
std::string day(int d) { return "2024-01-0" + std::to_string(d) + "T00:00:00Z"; }

// The members build on each other in declaration order: the account needs the store and the chat
// needs the account, so moving one up would use a member not yet initialised.
class MessagesTest : public ::testing::Test {
 protected:
  MailStore ms;
  std::int64_t account = ms.add_account("me@example.org");
  std::int64_t chat = ms.add_chat(account, "anna@example.org", "plans");

  // Five messages on days 1..5.
  std::vector<std::int64_t> add_five(std::int64_t chat_id) {
    // Ids are returned in date order, so index 0 belongs to day 1.
    std::vector<std::int64_t> ids;
    for (int d = 1; d <= 5; ++d) ids.push_back(ms.add_message({.account_id = account, .chat_id = chat_id, .date = day(d)}));
    return ids;
  }
};

TEST_F(MessagesTest, ChatPagesAreNewestFirstThenReversedAndBeforeIsExclusive) {
  add_five(chat);
  // This deleted letter is newer than the live ones. If it took a place in the page, a limit of 3
  // would not give days 3, 4 and 5.
  ms.add_message({.account_id = account, .chat_id = chat, .date = day(6), .is_deleted = true});

  auto page = list_chat_messages(ms.store(), chat, std::nullopt, 3);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(dates_of(*page), (std::vector<std::string>{day(3), day(4), day(5)}));

  // Day 3 was the oldest date on the first page, so passing it as the bound must leave it out.
  // Only days 1 and 2 remain, and a page shorter than its limit is a normal answer.
  auto older = list_chat_messages(ms.store(), chat, day(3), 3);
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(dates_of(*older), (std::vector<std::string>{day(1), day(2)}));

  auto all = api::list_messages(ms.store(), chat, -1, std::nullopt);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 5u);

  // An unknown chat gives an empty page, not an error.
  auto unknown = list_chat_messages(ms.store(), 4242, std::nullopt, 10);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

// The page after is asked for by the oldest date shown, so a page must not end between letters
// of one date: walking back page by page, by chat and by correspondent, reaches every letter once.
TEST_F(MessagesTest, PagingBackReachesEveryLetterOnceWhenLettersShareADate) {
  // Same correspondent under another topic: the chat pager must leave these letters out and the
  // peer pager must merge them in.
  const std::int64_t other_topic = ms.add_chat(account, "anna@example.org", "holiday");
  std::vector<std::int64_t> ids;
  // Odd days go to the first chat and even days to the other topic, so seven of these nine letters
  // land in the first chat and two in the other.
  for (int d : {1, 2, 3, 3, 3, 3, 4, 5, 5})
    ids.push_back(ms.add_message({.account_id = account, .chat_id = d % 2 ? chat : other_topic, .date = day(d)}));
  // A fifth letter on day 3, added after the later days, so its id does not follow date order. It
  // brings the first chat to eight letters and the total to ten.
  ids.push_back(ms.add_message({.account_id = account, .chat_id = chat, .date = day(3)}));
  const std::size_t in_chat = 8;

  using Pager = std::function<Result<std::vector<MessageDto>>(const std::optional<std::string>&)>;
  // Both limits, 2 and 3, are smaller than the five letters of day 3, so a page cut strictly at
  // its limit would lose some. By chat the dates come as 5 5, then five times 3, then 1; by peer
  // as 4 5 5, then five times 3, then 1 2.
  const std::vector<std::pair<std::string, Pager>> pagers = {
      {"chat", [&](const auto& before) { return list_chat_messages(ms.store(), chat, before, 2); }},
      {"peer", [&](const auto& before) { return list_peer_messages(ms.store(), chat, before, 3, false); }},
  };
  for (const auto& [name, next_page] : pagers) {
    std::vector<std::int64_t> seen;
    std::optional<std::string> before;
    // The bound ends the walk if a pager keeps answering the same page; ten letters need far fewer
    // rounds.
    for (int pages = 0; pages < 20; ++pages) {
      auto page = next_page(before);
      ASSERT_TRUE(page.ok()) << name;
      if (page->empty()) break;
      for (const MessageDto& m : *page) seen.push_back(m.id);
      // Pages run oldest first, so the front holds the oldest date shown, which becomes the
      // exclusive bound of the next request.
      before = page->front().date;
    }
    // adjacent_find sees only neighbours, so equal ids have to be brought together first.
    std::sort(seen.begin(), seen.end());
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << name << ": a letter twice";
    EXPECT_EQ(seen.size(), name == "chat" ? in_chat : ids.size()) << name;
  }
}

TEST_F(MessagesTest, FieldsAndFromMe) {
  // The sender differs from the account's address in case and has angle brackets around it, yet
  // must still count as the user's own.
  ms.add_message({.account_id = account, .chat_id = chat, .from_email = "<ME@Example.org>",
                  .to_json = R"([{"name":"Anna","email":"anna@example.org"}])", .date = day(1),
                  .message_id_hdr = "<Id@X>"});
  // A recipient list that does not parse costs only that field: the letter stays in the page with
  // no recipients.
  ms.add_message({.account_id = account, .chat_id = chat, .from_email = "anna@example.org", .to_json = "not json",
                  .date = day(2)});
  // JSON cut off in the middle leaves the hidden parts absent, again without losing the letter.
  ms.exec("UPDATE messages SET hidden_json = '{\"broken' WHERE date = '" + day(2) + "'");
  // A null quote and a number under noiseRemoved must not keep the signature beside them from
  // being read.
  ms.exec("UPDATE messages SET hidden_json = '{\"signature\":\"--\",\"quote\":null,\"noiseRemoved\":3}', "
          "references_json = '[\"<a@x>\",\"<b@x>\"]' WHERE date = '" + day(1) + "'");

  auto page = list_chat_messages(ms.store(), chat, std::nullopt, 10);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  const MessageDto& mine = (*page)[0];
  EXPECT_TRUE(mine.from_me);
  ASSERT_EQ(mine.to.size(), 1u);
  EXPECT_EQ(mine.to[0].name, "Anna");
  // The header comes back as it was stored, with its brackets and capitals.
  EXPECT_EQ(mine.message_id_header, "<Id@X>");
  ASSERT_TRUE(mine.hidden.has_value());
  EXPECT_EQ(mine.hidden->signature, "--");
  EXPECT_EQ(mine.references, (std::vector<std::string>{"<a@x>", "<b@x>"}));
  const MessageDto& theirs = (*page)[1];
  EXPECT_FALSE(theirs.from_me);
  EXPECT_TRUE(theirs.to.empty());
  EXPECT_FALSE(theirs.hidden.has_value());
}

// Each of the four chats gets one letter on a day of its own, so the dates in an answer tell which
// chats it drew from.
TEST_F(MessagesTest, PeerMessagesSpanTopicsAndHonourArchivedChats) {
  const std::int64_t other_topic = ms.add_chat(account, "anna@example.org", "holiday");
  const std::int64_t archived = ms.add_chat(account, "anna@example.org", "old", "old", true);
  // Shares the topic "plans" with the first chat but has another address, so its day 4 must stay
  // out of the answers.
  const std::int64_t stranger = ms.add_chat(account, "bob@example.org", "plans");
  ms.add_message({.account_id = account, .chat_id = chat, .date = day(1)});
  ms.add_message({.account_id = account, .chat_id = other_topic, .date = day(2)});
  ms.add_message({.account_id = account, .chat_id = archived, .date = day(3)});
  ms.add_message({.account_id = account, .chat_id = stranger, .date = day(4)});

  auto live = list_peer_messages(ms.store(), chat, std::nullopt, 10, false);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(dates_of(*live), (std::vector<std::string>{day(1), day(2)}));

  auto with_archived = list_peer_messages(ms.store(), chat, std::nullopt, 10, true);
  ASSERT_TRUE(with_archived.ok());
  EXPECT_EQ(dates_of(*with_archived), (std::vector<std::string>{day(1), day(2), day(3)}));

  // The flag applies to the chat asked about as well.
  auto from_archived = list_peer_messages(ms.store(), archived, std::nullopt, 10, false);
  ASSERT_TRUE(from_archived.ok());
  EXPECT_EQ(dates_of(*from_archived), (std::vector<std::string>{day(1), day(2)}));

  auto before = list_peer_messages(ms.store(), chat, day(2), 10, true);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(dates_of(*before), (std::vector<std::string>{day(1)}));

  auto unknown = list_peer_messages(ms.store(), 4242, std::nullopt, 10, true);
  ASSERT_TRUE(unknown.ok());
  EXPECT_TRUE(unknown->empty());
}

TEST_F(MessagesTest, AroundAnAnchor) {
  std::vector<std::int64_t> ids;
  for (int d = 1; d <= 9; ++d) ids.push_back(ms.add_message({.account_id = account, .chat_id = chat, .date = day(d)}));
  // Shares the anchor's date. If deleted letters counted, day 5 would appear twice in the windows
  // below.
  const std::int64_t deleted = ms.add_message({.account_id = account, .chat_id = chat, .date = day(5), .is_deleted = true});

  auto ten = api::list_messages_around(ms.store(), chat, ids[4], 10);  // anchor day 5
  ASSERT_TRUE(ten.ok());
  EXPECT_EQ(dates_of(*ten), (std::vector<std::string>{day(1), day(2), day(3), day(4), day(5), day(6), day(7),
                                                      day(8), day(9)}));
  // The limit includes the anchor. Of the three places left, one goes to the older side and two to
  // the newer, which gives days 4 to 7.
  auto four = api::list_messages_around(ms.store(), chat, ids[4], 4);
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(dates_of(*four), (std::vector<std::string>{day(4), day(5), day(6), day(7)}));

  // The anchor is returned whatever the limit, so 0 and -5 act like 1; here a negative number does
  // not mean unbounded as it does for list_messages.
  for (std::int64_t limit : {1, 0, -5}) {
    auto one = api::list_messages_around(ms.store(), chat, ids[4], limit);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(dates_of(*one), (std::vector<std::string>{day(5)})) << limit;
  }

  const std::int64_t elsewhere = ms.add_chat(account, "bob@example.org");
  // A deleted anchor, an id that does not exist, and a live anchor asked for under a chat it does
  // not belong to. The first pair spells out its type because the braced ones after it take theirs
  // from it.
  for (auto [anchor, in_chat] : {std::pair{deleted, chat}, {std::int64_t{4242}, chat}, {ids[0], elsewhere}}) {
    auto none = list_messages_around(ms.store(), anchor, in_chat, 10);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(MessagesTest, AttachmentsArriveOrderedWithOneQueryPerPage) {
  const std::int64_t a = ms.add_message({.account_id = account, .chat_id = chat, .date = day(1)});
  const std::int64_t b = ms.add_message({.account_id = account, .chat_id = chat, .date = day(2)});
  // Parts go in as 2, 0, 1 so that insertion order cannot pass for part order, and is_image is 0
  // throughout so that a true flag can only come from the content type.
  ms.exec("INSERT INTO attachments(message_id, part_index, filename, content_type, blob_hash, is_image) VALUES "
          "(" + std::to_string(a) + ", 2, 'c.png', 'image/png', NULL, 0), "
          "(" + std::to_string(a) + ", 0, 'a.txt', 'text/plain', 'h', 0), "
          "(" + std::to_string(a) + ", 1, 'b.PNG', 'IMAGE/PNG', 'h', 0)");
  auto page = api::list_messages(ms.store(), chat, 10, std::nullopt);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  const auto& first = (*page)[0].attachments;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].filename, "a.txt");
  EXPECT_EQ(first[1].filename, "b.PNG");
  EXPECT_EQ(first[2].filename, "c.png");
  // Downloaded means that the row has a blob hash: a.txt has one, c.png has NULL.
  EXPECT_TRUE(first[0].is_downloaded);
  EXPECT_FALSE(first[2].is_downloaded);
  EXPECT_FALSE(first[1].is_image);  // the prefix is compared exactly
  EXPECT_TRUE(first[2].is_image);   // content type says image although the column does not
  EXPECT_TRUE((*page)[1].attachments.empty());
  EXPECT_EQ((*page)[1].id, b);
}

// A list without a bound (a negative page limit) can name more messages than SQLite takes
// variables in one statement; the lookup goes in slices and keeps the order.
TEST_F(MessagesTest, AttachmentsOfMoreMessagesThanOneStatementCanNameAreAllFound) {
  const std::int64_t first = ms.add_message({.account_id = account, .chat_id = chat, .date = day(1)});
  const std::int64_t last = ms.add_message({.account_id = account, .chat_id = chat, .date = day(2)});
  ms.exec("INSERT INTO attachments(message_id, part_index, filename) VALUES (" + std::to_string(last) +
          ", 0, 'last.txt'), (" + std::to_string(first) + ", 0, 'first.txt')");
  // The list has 40,002 ids, with the two real ones at opposite ends so that they fall into
  // different slices, and in the reverse of the order expected back.
  std::vector<std::int64_t> ids;
  ids.push_back(last);
  for (std::int64_t id = 1000; id < 41000; ++id) ids.push_back(id);
  ids.push_back(first);
  auto found = list_attachments(ms.store(), ids);
  ASSERT_TRUE(found.ok()) << found.error().full_text();
  ASSERT_EQ(found->size(), 2u);
  // Neither the order of the request nor that of the insert decides the result: both put last.txt
  // first.
  EXPECT_EQ((*found)[0].filename, "first.txt");
  EXPECT_EQ((*found)[1].filename, "last.txt");
}

TEST_F(MessagesTest, RawHeadersAreCutAtTheFirstEmptyLine) {
  struct Case {
    std::string raw;
    std::string headers;
  };
  // The empty line that comes first wins, whether it ends in CRLF or LF; the other kind later in
  // the body is ignored. Without an empty line the whole text counts as headers, final line break
  // included.
  for (const Case& c : std::vector<Case>{{"A: 1\r\nB: 2\r\n\r\nbody\n\nmore", "A: 1\r\nB: 2"},
                                         {"A: 1\nB: 2\n\nbody\r\n\r\n", "A: 1\nB: 2"},
                                         {"A: 1\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n"},
                                         {"", ""}}) {
    EXPECT_EQ(raw_headers_of(c.raw), c.headers);
  }

  // The byte ff cannot occur in UTF-8, so the text handed out must carry the replacement character
  // U+FFFD, encoded ef bf bd, in its place.
  auto hash = ms.blobs().put("Subject: hi\n\nbody \xff");
  ASSERT_TRUE(hash.ok());
  const std::int64_t id = ms.add_message({.account_id = account, .chat_id = chat, .message_id_hdr = "<r@x>",
                                          .raw_hash = *hash});
  auto raw = raw_message(ms.store(), ms.blobs(), id);
  ASSERT_TRUE(raw.ok()) << raw.error().full_text();
  ASSERT_TRUE(raw->has_value());
  EXPECT_EQ((*raw)->headers, "Subject: hi");
  EXPECT_EQ((*raw)->raw, "Subject: hi\n\nbody \xef\xbf\xbd");
  EXPECT_EQ((*raw)->message_id, "<r@x>");

  auto missing = raw_message(ms.store(), ms.blobs(), 4242);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // A letter that exists without a stored source is an error, while an unknown id is a successful
  // answer with no value.
  const std::int64_t no_raw = ms.add_message({.account_id = account, .chat_id = chat});
  EXPECT_FALSE(raw_message(ms.store(), ms.blobs(), no_raw).ok());
}

TEST_F(MessagesTest, AttachmentContentComesFromItsBlob) {
  const std::int64_t m = ms.add_message({.account_id = account, .chat_id = chat});
  auto hash = ms.blobs().put("PDF bytes");
  ASSERT_TRUE(hash.ok());
  ms.exec("INSERT INTO attachments(id, message_id, filename, content_type, blob_hash) VALUES "
          "(1, " + std::to_string(m) + ", 'a.pdf', 'application/pdf', '" + *hash + "'), "
          "(2, " + std::to_string(m) + ", 'b.pdf', 'application/pdf', NULL)");
  auto content = api::attachment_content(ms.store(), ms.blobs(), 1);
  ASSERT_TRUE(content.ok());
  ASSERT_TRUE(content->has_value());
  EXPECT_EQ((*content)->filename, "a.pdf");
  EXPECT_EQ((*content)->data, "PDF bytes");
  // Attachment 2 has no blob and attachment 3 has no row; both are answered as no content, not as
  // a failure.
  for (std::int64_t id : {2, 3}) {
    auto none = api::attachment_content(ms.store(), ms.blobs(), id);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
  }
}

TEST_F(MessagesTest, DeletingTheLastLiveMessageRemovesTheChat) {
  const std::int64_t first = ms.add_message({.account_id = account, .chat_id = chat, .date = day(1)});
  const std::int64_t second = ms.add_message({.account_id = account, .chat_id = chat, .date = day(2)});
  ASSERT_TRUE(delete_message(ms.store(), second).ok());
  // Deletion only sets a flag: the row stays, the search index keeps both entries, and the chat's
  // count falls from 2 to 1.
  EXPECT_EQ(ms.query_int("SELECT is_deleted FROM messages WHERE id = " + std::to_string(second)), 1);
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats WHERE id = " + std::to_string(chat)), 1);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages_fts"), 2);
  ASSERT_TRUE(delete_message(ms.store(), first).ok());
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM chats"), 0);
  // Deleting an unknown id succeeds, so repeating a deletion does no harm to the caller.
  EXPECT_TRUE(delete_message(ms.store(), 4242).ok());
}

TEST_F(MessagesTest, UnreadableRowsAreSkippedWithAWarning) {
  add_five(chat);
  // c3 opens a two-byte UTF-8 sequence, but 28 cannot continue it. The cast gives the bytes the
  // type TEXT without changing them, so the column reads as text that is not valid.
  ms.exec("UPDATE messages SET subject = CAST(x'c328' AS TEXT) WHERE date = '" + day(2) + "'");
  // Placed after the setup, so that the single record expected below comes from the listing.
  log::CaptureSink sink;
  auto page = list_chat_messages(ms.store(), chat, std::nullopt, 10);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(dates_of(*page), (std::vector<std::string>{day(1), day(3), day(4), day(5)}));
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].level, log::Level::warn);
  EXPECT_NE(sink.text().find("subject"), std::string::npos) << sink.text();
}

}  // namespace
}  // namespace wrenpost::store
