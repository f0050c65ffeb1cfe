// Rebuilding all chats from the stored messages, on request and once per change of the grouping
// rules at start-up.
#include <gtest/gtest.h>

#include "api/regroup.h"
#include "chat/rebuild.h"
#include "store/chats.h"
#include "support/mail_store.h"
#include "util/log.h"

namespace wrenpost::chat {
namespace {

using testing::MailStore;

// Holds one account and a way to file letters wrongly, so a rebuild has something to merge.
class RebuildTest : public ::testing::Test {
 protected:
  MailStore ms;
  std::int64_t account = ms.add_account("me@example.org");

  // Two messages from Anna on one topic, filed (wrongly) in two chats.
  void add_split_conversation() {
    const std::int64_t a = ms.add_chat(account, "old-a");
    const std::int64_t b = ms.add_chat(account, "old-b");
    ms.add_message({.account_id = account, .chat_id = a, .from_email = "anna@example.org", .date = "2024-01-01T00:00:00Z"});
    ms.add_message({.account_id = account, .chat_id = b, .from_email = "anna@example.org", .date = "2024-01-02T00:00:00Z"});
  }
};

TEST_F(RebuildTest, RebuildRegroupsAndLogsTheCounts) {
  add_split_conversation();
  // Both letters now have the same sender and the same topic, so the rules put them in one chat.
  ms.exec("UPDATE messages SET subject_key = 'plans'");
  // The sink has to exist before the call to catch what it logs.
  log::CaptureSink sink;
  auto after = api::rebuild_chats(ms.store());
  ASSERT_TRUE(after.ok()) << after.error().full_text();
  EXPECT_EQ(*after, 1);
  EXPECT_NE(sink.text().find("wrenpost_core::api: чаты пересобраны before=2 after=1"), std::string::npos)
      << sink.text();
  // Reading a single row is enough, since the rebuild left one chat.
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats"), 2);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM chats WHERE peer_key = 'anna@example.org' AND subject_key = 'plans'"), 1);
}

TEST_F(RebuildTest, StoredListsThatDoNotReadCountAsEmpty) {
  store::GroupingRow row;
  row.id = 1;
  row.from_email = "x@example.org";
  row.to_json = R"([{"name":null,"email":"me@example.org"},{"name":"Y","email":"y@example.org"}])";
  row.cc_json = "not json";
  row.bcc_json = "[]";
  // One element that is not a string empties the whole list: "<a@x>" is not kept on its own.
  row.references_json = R"(["<a@x>",1])";
  // A value other than 0 or 1, to show that nonzero counts as bulk.
  row.is_bulk = 2;
  ChatCandidate c = candidate_from_row(account, "me@example.org", row);
  EXPECT_EQ(c.to, (std::vector<std::string>{"me@example.org", "y@example.org"}));
  EXPECT_TRUE(c.cc.empty());
  EXPECT_TRUE(c.references.empty());
  EXPECT_TRUE(c.is_bulk);
}

TEST_F(RebuildTest, GroupingVersionCheck) {
  // A new store: the marker is written, nothing else happens.
  {
    log::CaptureSink sink;
    auto ran = api::ensure_grouping_version(ms.store());
    ASSERT_TRUE(ran.ok());
    // The returned flag tells whether a rebuild ran, not whether the marker was written.
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(sink.records().empty());
    EXPECT_EQ(ms.store().get_setting("grouping.version").value(), "3");
  }
  add_split_conversation();
  struct Case {
    std::string stored;
    bool runs;
    std::string logged_version;
  };
  // The stored text is compared as a number with 3, and only a lower one starts a rebuild. So "10"
  // does not run, although it sorts before "3" as text, and "+3" reads as 3. Text that is not a
  // whole number, such as " 3" or "2.5", counts as 0 and does run.
  const std::vector<Case> cases = {
      {"3", false, ""}, {"+3", false, ""}, {"10", false, ""},      {"2", true, "2"},  {"-1", true, "-1"},
      {"abc", true, "0"}, {" 3", true, "0"}, {"2.5", true, "0"}, {"", true, "0"}, {"+-3", true, "0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ms.store().put_setting("grouping.version", c.stored).ok());
    // A fresh sink for each case keeps an earlier case's records from satisfying or breaking the
    // checks.
    log::CaptureSink sink;
    auto ran = api::ensure_grouping_version(ms.store());
    ASSERT_TRUE(ran.ok()) << c.stored;
    EXPECT_EQ(*ran, c.runs) << c.stored;
    if (c.runs) {
      EXPECT_NE(sink.text().find("правила группировки изменились, пересобираю чаты stored=" + c.logged_version +
                                 " target=3 messages=2"),
                std::string::npos)
          << sink.text();
      EXPECT_EQ(ms.store().get_setting("grouping.version").value(), "3");
      // The rebuild has stored the new marker, so a second check finds nothing to do.
      EXPECT_FALSE(*api::ensure_grouping_version(ms.store()));
    } else {
      EXPECT_TRUE(sink.records().empty());
      // Without a rebuild the marker is left as it was: "+3" is not rewritten as "3".
      EXPECT_EQ(ms.store().get_setting("grouping.version").value(), c.stored);
    }
  }
}

}  // namespace
}  // namespace wrenpost::chat
