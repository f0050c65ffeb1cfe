// Chat assignment: peer keys, thread continuation, topics, bulk senders, group chats and the
// titles of new chats; contacts, flags and read marks through the chat module.
#include <gtest/gtest.h>

#include <thread>

#include "chat/assign.h"
#include "store/chats.h"
#include "support/mail_store.h"
#include "util/encoding.h"

namespace wrenpost::chat {
namespace {

using testing::MailStore;

// The key of a chat with no other participant: the prefix and the first 24 hex digits of the hash
// of an empty list.
const std::string kEmptyGroup = "group:" + util::sha256_hex("").substr(0, 24);

TEST(PeerKey, OneOtherPersonOrAGroupHash) {
  // Own address and blanks are dropped, and the rest is trimmed, stripped of angle brackets,
  // lowercased and freed of duplicates. One remaining address is the key itself. Otherwise the
  // addresses are sorted and joined with commas before hashing, so y@b, x@a and x@a, y@b both hash
  // "x@a,y@b".
  struct Case {
    std::vector<std::string> participants;
    std::string key;
  };
  const std::vector<Case> cases = {
      {{"<X@Example.org>", "me@example.org"}, "x@example.org"},
      {{"x@example.org", "X@EXAMPLE.ORG", " <x@example.org> "}, "x@example.org"},
      {{"ME@example.org", "me@example.org"}, kEmptyGroup},
      {{}, kEmptyGroup},
      {{"", "  "}, kEmptyGroup},
      {{"y@b", "x@a", "me@example.org"}, "group:" + util::sha256_hex("x@a,y@b").substr(0, 24)},
      {{"x@a", "y@b"}, "group:" + util::sha256_hex("x@a,y@b").substr(0, 24)},
  };
  // The own address is passed with brackets and capitals too, so it needs the same normalising
  // before it can be recognised among the participants.
  for (const Case& c : cases) EXPECT_EQ(compute_peer_key("<Me@Example.org>", c.participants), c.key);
  // Six characters of "group:" and 24 hex digits.
  EXPECT_EQ(kEmptyGroup.size(), 30u);
}

class AssignTest : public ::testing::Test {
 protected:
  MailStore ms;
  // Initialised through ms, so it must stay declared after it: members are built in declaration
  // order.
  std::int64_t account = ms.add_account("me@example.org");

  ChatCandidate candidate(std::string from, std::vector<std::string> to, std::string subject_key = "plans") {
    ChatCandidate c;
    c.own_email = "me@example.org";
    c.from_email = std::move(from);
    c.to = std::move(to);
    // The subject has to be copied before the next line moves the string away.
    c.subject = subject_key;
    c.subject_key = std::move(subject_key);
    c.date = "2024-01-01T00:00:00Z";
    c.account_id = account;
    return c;
  }

  // A failed assignment is recorded and returned as -1, so the test goes on with a value that
  // matches no stored chat.
  std::int64_t assign(const ChatCandidate& c) {
    auto chat = assign_chat(ms.store(), c);
    EXPECT_TRUE(chat.ok()) << chat.error().full_text();
    return chat.value_or(-1);
  }

  // A stored message with a chat, as a thread parent.
  std::int64_t parent(const std::string& message_id, const std::string& from, std::int64_t chat_id) {
    return ms.add_message({.account_id = account, .chat_id = chat_id, .from_email = from, .message_id_hdr = message_id});
  }

  store::ChatDto chat(std::int64_t id) {
    // Two layers are unwrapped: the call may fail, and a successful call may find no chat. Either
    // case fails the test and gives an empty record.
    auto found = store::get_chat(ms.store(), id);
    EXPECT_TRUE(found.ok() && found->has_value());
    return found.ok() && found->has_value() ? **found : store::ChatDto{};
  }
};

TEST_F(AssignTest, ThreadContinuationRules) {
  const std::int64_t anna_chat = assign(candidate("anna@example.org", {"me@example.org"}));
  // The sender is stored with capitals while the replies below use small letters, so the thread
  // rules have to compare addresses without regard to case.
  parent("<p1@x>", "Anna@Example.org", anna_chat);

  struct Case {
    const char* what;
    std::string from;
    std::vector<std::string> to;
    std::vector<std::string> cc;
    bool threads;
  };
  const std::vector<Case> cases = {
      {"same sender writes again", "anna@example.org", {"me@example.org"}, {}, true},
      {"reply to the parent's sender", "bob@example.org", {"<ANNA@example.org>"}, {}, true},
      {"parent's sender in Cc", "bob@example.org", {"me@example.org"}, {"anna@example.org"}, true},
      {"the user's own reply", "me@example.org", {"carol@example.org"}, {}, true},
      {"a third person", "bob@example.org", {"me@example.org"}, {}, false},
  };
  for (const Case& c : cases) {
    // The topic differs from "plans", so a match by person and topic cannot lead to anna_chat.
    // Reaching it proves that the thread was followed.
    ChatCandidate reply = candidate(c.from, c.to, "another topic");
    reply.cc = c.cc;
    reply.in_reply_to = "<p1@x>";
    EXPECT_EQ(assign(reply) == anna_chat, c.threads) << c.what;
  }

  // Bcc is not consulted, and the lookup compares Message-IDs exactly.
  ChatCandidate bcc_only = candidate("bob@example.org", {"me@example.org"}, "t");
  bcc_only.bcc = {"anna@example.org"};
  bcc_only.in_reply_to = "<p1@x>";
  EXPECT_NE(assign(bcc_only), anna_chat);
  // Everything but the case of the Message-ID would allow threading here, since Anna herself is
  // the sender.
  ChatCandidate other_case = candidate("anna@example.org", {"me@example.org"}, "t2");
  other_case.in_reply_to = "<P1@x>";
  EXPECT_NE(assign(other_case), anna_chat);
}

TEST_F(AssignTest, AtMostSixThreadIdsAreTried) {
  const std::int64_t sixth = assign(candidate("anna@example.org", {"me@example.org"}, "a"));
  const std::int64_t seventh = assign(candidate("anna@example.org", {"me@example.org"}, "b"));
  // Tried in the order In-Reply-To, r9, r8, r7, r6, r5; r4 would be the seventh.
  parent("<r4@x>", "anna@example.org", seventh);
  ChatCandidate c = candidate("anna@example.org", {"me@example.org"}, "c");
  c.in_reply_to = "<irt@x>";
  for (int i = 0; i < 10; ++i) c.references.push_back("<r" + std::to_string(i) + "@x>");
  c.references.push_back("<irt@x>");  // equal to In-Reply-To: tried once
  c.references.push_back(" ");        // blank: skipped
  // With r4 as the only stored parent, the six lookups find nothing and the letter gets a chat by
  // person and topic "c".
  const std::int64_t unthreaded = assign(c);
  EXPECT_NE(unthreaded, seventh);

  parent("<r5@x>", "anna@example.org", sixth);
  // The r5 parent is the sixth lookup and now decides. The chat made for topic "c" a moment ago
  // also fits this letter, so this shows that a thread goes before a topic.
  EXPECT_EQ(assign(c), sixth);
}

TEST_F(AssignTest, TopicsBulkSendersAndGroups) {
  const std::int64_t plans = assign(candidate("anna@example.org", {"me@example.org"}, "plans"));
  EXPECT_EQ(assign(candidate("<Anna@example.org>", {"me@example.org"}, "plans")), plans);
  EXPECT_NE(assign(candidate("anna@example.org", {"me@example.org"}, "holiday")), plans);

  ChatCandidate news1 = candidate("news@shop.example", {"me@example.org"}, "sale");
  // Bulk mail from one sender shares a chat whatever its topic, and that chat's subject_key is
  // left empty.
  news1.is_bulk = true;
  ChatCandidate news2 = candidate("news@shop.example", {"me@example.org"}, "new arrivals");
  news2.is_bulk = true;
  const std::int64_t newsletter = assign(news1);
  EXPECT_EQ(assign(news2), newsletter);
  EXPECT_EQ(chat(newsletter).subject_key, "");

  // Group by participant set, in any order.
  const std::int64_t group = assign(candidate("x@example.org", {"me@example.org", "y@example.org"}));
  // Sender and recipient have changed places, but without the user's own address both letters
  // leave the same set: x and y.
  EXPECT_EQ(assign(candidate("y@example.org", {"x@example.org", "me@example.org"})), group);
  EXPECT_TRUE(chat(group).is_group);
  EXPECT_FALSE(chat(group).peer_email.has_value());

  // Mail to oneself only.
  ChatCandidate self = candidate("me@example.org", {"Me@Example.org"}, "notes");
  // The title is taken from the subject without its reply prefix, not from the subject key
  // "notes".
  self.subject = "Re: Notes";
  const std::int64_t notes = assign(self);
  store::ChatDto notes_chat = chat(notes);
  EXPECT_TRUE(notes_chat.is_group);
  EXPECT_EQ(notes_chat.title, "Notes");
  EXPECT_EQ(notes_chat.subtitle, "1 участника");

  // Three To entries of one other person: a group chat whose peer key is that address.
  const std::int64_t triple = assign(candidate("me@example.org", {"z@example.org", "z@example.org", "Z@example.org"}));
  EXPECT_TRUE(chat(triple).is_group);
}

TEST_F(AssignTest, TitlesOfNewChats) {
  ChatCandidate named = candidate("anna@example.org", {"me@example.org"}, "a");
  // The name is trimmed before it becomes the title.
  named.from_name = "  Anna  ";
  EXPECT_EQ(chat(assign(named)).title, "Anna");
  store::ChatDto unnamed = chat(assign(candidate("bob@example.org", {"me@example.org"}, "a")));
  EXPECT_EQ(unnamed.title, "bob@example.org");
  EXPECT_EQ(unnamed.subtitle, "bob@example.org");
  EXPECT_EQ(unnamed.peer_email, "bob@example.org");
  // In a letter the user sent, the sender's name is the user's own, so the title comes from the
  // recipient. The address is shown as written, capitals included.
  ChatCandidate mine = candidate("me@example.org", {"Carol@Example.org"}, "a");
  mine.from_name = "Me";
  EXPECT_EQ(chat(assign(mine)).title, "Carol@Example.org");

  ChatCandidate group = candidate("x@example.org",
                                  {"a@example.org", "b@example.org", "c@example.org", "d@example.org", "me@example.org"}, "");
  group.cc = {"e@example.org", "a@example.org", "f@example.org"};
  // A blank subject gives no title for a group, so the fixed one is used.
  group.subject = "  ";
  store::ChatDto g = chat(assign(group));
  EXPECT_EQ(g.title, "Групповое обсуждение");
  EXPECT_EQ(g.subtitle, "7 участника");
}

TEST_F(AssignTest, RacingAssignmentsOfANewChatAllSucceedIntoOne) {
  // No chat exists for this letter yet, so the eight threads compete to create it. Those that lose
  // must return the winner's chat, not an error.
  const ChatCandidate c = candidate("race@example.org", {"me@example.org"}, "race");
  std::vector<std::int64_t> ids(8, -1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      auto id = assign_chat(ms.store(), c);
      ids[i] = id.ok() ? *id : -1;
    });
  }
  for (auto& t : threads) t.join();
  for (std::int64_t id : ids) EXPECT_EQ(id, ids[0]);
  // Needed beside the comparison above: if every thread had failed, the ids would all be equal at
  // -1.
  EXPECT_GT(ids[0], 0);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM chats"), 1);
}

TEST_F(AssignTest, ContactsFlagsAndReadMarks) {
  ASSERT_TRUE(chat::upsert_contact(ms.store(), "<Team@X>", "Team").ok());
  // An address list marker and an empty address are accepted without error but leave no contact
  // row, so callers need not filter them first.
  ASSERT_TRUE(chat::upsert_contact(ms.store(), "undisclosed-recipients:;", "").ok());
  ASSERT_TRUE(chat::upsert_contact(ms.store(), "", "").ok());
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM contacts"), 1);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM contacts WHERE email = 'team@x'"), 1);

  const std::int64_t id = assign(candidate("anna@example.org", {"me@example.org"}));
  ms.add_message({.account_id = account, .chat_id = id, .is_read = true});
  // Flag number 2 sets the archived state. Number 3 is outside the accepted range and must be an
  // error.
  ASSERT_TRUE(set_chat_flag(ms.store(), id, 2, true).ok());
  EXPECT_TRUE(chat(id).is_archived);
  EXPECT_FALSE(set_chat_flag(ms.store(), id, 3, true).ok());

  // Marking as unread turns the one read message back, so the count rises from 0 to 1 before the
  // next call clears it.
  ASSERT_TRUE(chat::mark_chat_read(ms.store(), id, false).ok());
  EXPECT_EQ(chat(id).unread_count, 1);
  ASSERT_TRUE(chat::mark_chat_read(ms.store(), id, true).ok());
  EXPECT_EQ(chat(id).unread_count, 0);
}

}  // namespace
}  // namespace wrenpost::chat
