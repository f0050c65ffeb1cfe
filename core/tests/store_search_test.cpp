// Full-text search: the query text built from the user's words, matching, exclusions, the
// newest-messages fallback, and hostile texts that must never reach FTS5 as syntax.
#include <gtest/gtest.h>

#include <random>

#include "api/search.h"
#include "support/mail_store.h"
#include "util/log.h"

namespace wrenpost::api {
namespace {

using testing::MailStore;

TEST(SearchQuery, BuildsQuotedPrefixTermsJoinedWithAnd) {
  struct Case {
    std::string text;
    std::optional<std::string> query;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   \t\n", std::nullopt},
      {"\"()*+-:[\\]^{}~", std::nullopt},
      {"\u00a0\u2003", std::nullopt},  // Unicode spaces only
      {"hello", R"("hello"*)"},
      {"  hello   world ", R"("hello"* AND "world"*)"},
      {"say\"hi", R"("say"* AND "hi"*)"},
      {"e-mail", R"("e"* AND "mail"*)"},
      {"subject:invoice", R"("subject"* AND "invoice"*)"},
      {"a NEAR b", R"("a"* AND "NEAR"* AND "b"*)"},
      {"(x OR y)", R"("x"* AND "OR"* AND "y"*)"},
      {"привет\u2003мир", R"("привет"* AND "мир"*)"},
      {"it's", R"("it's"*)"},
      {".", R"("."*)"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_fts_query(c.text), c.query) << c.text;
}

using Page = std::vector<std::pair<std::int64_t, std::string>>;

// FTS5's own "ORDER BY rank" over every live hit, and the page cut from it: ids and excerpts.
Page fts5_ranking(MailStore& ms, const std::string& query, std::optional<std::int64_t> acc, std::int64_t limit,
                  std::int64_t offset) {
  auto db = ms.store().lock();
  auto stmt = db->prepare(
      "SELECT m.id, snippet(messages_fts, 1, '<b>', '</b>', '…', 24) "
      "FROM messages_fts JOIN messages m ON m.id = messages_fts.rowid "
      "WHERE messages_fts MATCH ?1 AND m.is_deleted = 0 AND (?2 IS NULL OR m.account_id = ?2) "
      "ORDER BY rank LIMIT ?3 OFFSET ?4");
  EXPECT_TRUE(stmt.ok());
  stmt->bind_text(1, query).bind_opt_int(2, acc).bind_int(3, limit).bind_int(4, offset);
  Page rows;
  while (*stmt->step()) rows.emplace_back(stmt->column_int(0), stmt->column_text(1));
  return rows;
}

Page our_ranking(MailStore& ms, const std::string& query, std::optional<std::int64_t> acc, std::int64_t limit,
                 std::int64_t offset) {
  auto hits = store::search_messages(ms.store(), query, acc, limit, offset);
  EXPECT_TRUE(hits.ok()) << hits.error().full_text();
  Page got;
  if (hits.ok())
    for (const auto& hit : *hits) got.emplace_back(hit.message_id, hit.snippet);
  return got;
}

class SearchTest : public ::testing::Test {
 protected:
  MailStore ms;
  std::int64_t account = ms.add_account("me@example.org");
  std::int64_t other_account = ms.add_account("other@example.org");
  std::int64_t chat = ms.add_chat(account, "anna@example.org", "", "Анна");
};

TEST_F(SearchTest, EveryWordMustMatchAsAPrefix) {
  ms.add_message({.account_id = account, .chat_id = chat, .subject = "Quarterly report",
                  .body = "The invoices are attached", .date = "2024-01-01T00:00:00Z"});
  ms.add_message({.account_id = account, .chat_id = chat, .subject = "Lunch",
                  .body = "Report to the canteen", .date = "2024-01-02T00:00:00Z"});
  ms.add_message({.account_id = account, .subject = "Invoice", .body = "no chat here",
                  .date = "2024-01-03T00:00:00Z"});

  auto both = search(ms.store(), "repo invoice", account, 50, 0);
  ASSERT_TRUE(both.ok()) << both.error().full_text();
  ASSERT_EQ(both->size(), 1u);
  EXPECT_EQ((*both)[0].subject, "Quarterly report");
  EXPECT_EQ((*both)[0].chat_title, "Анна");
  EXPECT_EQ((*both)[0].chat_id, chat);
  EXPECT_EQ((*both)[0].snippet, "The <b>invoices</b> are attached");

  // Only the subject matches, the excerpt still comes from the body; a message without a chat
  // has no chat id and an empty title.
  auto orphan = search(ms.store(), "INVOICE", account, 50, 0);
  ASSERT_TRUE(orphan.ok());
  ASSERT_EQ(orphan->size(), 2u);
  for (const auto& hit : *orphan) {
    if (hit.subject != "Invoice") continue;
    EXPECT_FALSE(hit.chat_id.has_value());
    EXPECT_EQ(hit.chat_title, "");
    EXPECT_EQ(hit.snippet, "no chat here");
  }
}

TEST_F(SearchTest, DeletedMessagesAndOtherAccountsAreNeverHits) {
  ms.add_message({.account_id = account, .body = "alpha live"});
  ms.add_message({.account_id = account, .body = "alpha deleted", .is_deleted = true});
  ms.add_message({.account_id = other_account, .body = "alpha elsewhere"});
  // A search entry whose message row is gone is left out by the join.
  ms.exec("INSERT INTO messages_fts(rowid, subject, body, from_name, recipients) VALUES (999, '', 'alpha ghost', '', '')");

  auto mine = search(ms.store(), "alpha", account, 50, 0);
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0].snippet, "<b>alpha</b> live");

  auto all = search(ms.store(), "alpha", std::nullopt, 50, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(SearchTest, RecipientsAndSenderNamesAreSearchedWithoutCaseOrDiacritics) {
  ms.add_message({.account_id = account, .body = "x", .from_name = "Zoë Café", .recipients = "boss@corp.example"});
  for (const char* text : {"zoe", "CAFE", "boss@corp"}) {
    auto hits = search(ms.store(), text, account, 50, 0);
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(hits->size(), 1u) << text;
  }
}

TEST_F(SearchTest, EmptyQueryListsNewestLiveMessages) {
  ms.add_message({.account_id = account, .body = "old body", .date = "2024-01-01T00:00:00Z"});
  ms.add_message({.account_id = account, .body = std::string(300, 'b'), .date = "2024-03-01T00:00:00Z"});
  ms.add_message({.account_id = account, .body = "gone", .date = "2024-04-01T00:00:00Z", .is_deleted = true});
  ms.add_message({.account_id = account, .body = "body", .date = "2024-02-01T00:00:00Z", .snippet = "stored snippet"});
  ms.add_message({.account_id = other_account, .body = "theirs", .date = "2024-05-01T00:00:00Z"});

  auto recent = search(ms.store(), " \"*\" ", account, 10, 0);
  ASSERT_TRUE(recent.ok());
  ASSERT_EQ(recent->size(), 3u);
  EXPECT_EQ((*recent)[0].snippet, std::string(120, 'b'));
  EXPECT_EQ((*recent)[1].snippet, "stored snippet");
  EXPECT_EQ((*recent)[2].snippet, "old body");

  auto page = search(ms.store(), "", std::nullopt, 2, 1);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].date, "2024-03-01T00:00:00Z");
}

TEST_F(SearchTest, HostileTextsNeverBecomeQuerySyntax) {
  ms.add_message({.account_id = account, .subject = "NEAR the end", .body = "col:umn (group) \"quoted\" a*b"});
  log::CaptureSink sink;
  for (const char* text : {"\"", "\"\"\"", "NEAR(a b)", "subject:NEAR", "a OR b", "NOT x", "* foo", "^start",
                           "{subject body}: near", "'", "\\", "a AND", "AND", "\xff\xfe", "…", ".", ",,,"}) {
    auto hits = search(ms.store(), text, account, 10, 0);
    ASSERT_TRUE(hits.ok()) << text;
  }
  EXPECT_EQ(sink.text().find("fts5"), std::string::npos) << sink.text();
  EXPECT_EQ(sink.text().find("syntax"), std::string::npos) << sink.text();

  auto near = search(ms.store(), "near(", account, 10, 0);
  ASSERT_TRUE(near.ok());
  EXPECT_EQ(near->size(), 1u);
}

// Pages are cut from the full ranking while most rows are never ranked: for every page the ids,
// their order and the excerpts must equal FTS5's plain "ORDER BY rank" over every hit. Repeated
// bodies give equal scores; other accounts and deleted rows must not take places in the page.
TEST_F(SearchTest, EveryPageEqualsTheFullRanking) {
  const std::vector<std::string> vocabulary = {"alpha", "alps", "alpine", "beta", "bet", "gamma", "gam",
                                               "delta", "echo", "eco", "fox", "fog", "golf"};
  std::mt19937 rng(11);
  std::string body;
  for (int i = 0; i < 300; ++i) {
    if (i % 7 != 0) {  // every seventh message repeats the previous body
      body.clear();
      const int words = 1 + static_cast<int>(rng() % 30);
      for (int w = 0; w < words; ++w) body += vocabulary[rng() % vocabulary.size()] + " ";
    }
    ms.add_message({.account_id = i % 3 == 2 ? other_account : account,
                    .subject = vocabulary[rng() % vocabulary.size()],
                    .body = body,
                    .is_deleted = i % 10 == 4});
  }

  auto full_ranking = [&](const std::string& query, std::optional<std::int64_t> acc, std::int64_t limit,
                          std::int64_t offset) { return fts5_ranking(ms, query, acc, limit, offset); };

  const std::vector<std::pair<std::int64_t, std::int64_t>> pages = {
      {1, 0}, {3, 0}, {5, 2}, {10, 10}, {20, 45}, {50, 0}, {-1, 0}, {0, 0}, {4, -2}, {2, 500}};
  for (const char* text : {"alp", "alpha", "a", "be ga", "e", "fo golf", "gam gam", "delta echo fox"}) {
    const std::string query = *build_fts_query(text);
    for (std::optional<std::int64_t> acc : {std::optional<std::int64_t>(account), std::optional<std::int64_t>()}) {
      for (auto [limit, offset] : pages) {
        EXPECT_EQ(our_ranking(ms, query, acc, limit, offset), full_ranking(query, acc, limit, offset))
            << text << " account " << acc.has_value() << " limit " << limit << " offset " << offset;
      }
    }
  }
}

// A phrase found in half the rows or more gets bm25's floor weight, whatever its exact count, so
// counting it may stop there; a phrase one row short of half needs its exact count. Hits of equal
// length trade one phrase's count against the other's (5 and 2 against 1 and 3), so which come
// first turns on the ratio of the two weights.
TEST(SearchRanking, APhraseInHalfTheRowsOrMoreWeighsTheFloor) {
  auto repeat = [](const char* word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += std::string(word) + " ";
    return out;
  };
  for (int rows : {40, 41}) {
    const int half = (rows + 1) / 2;
    const int both = half - 2;  // rows with both phrases; the second phrase is in no others
    for (int common : {half - 1, half, half + 1}) {
      MailStore ms;
      const std::int64_t account = ms.add_account("me@example.org");
      for (int i = 0; i < rows; ++i) {
        std::string body = "sand";
        if (i < both) body = i % 2 ? repeat("tide", 5) + repeat("reef", 2) : repeat("tide", 1) + repeat("reef", 3) + repeat("sand", 3);
        else if (i < common) body = "tide";
        ms.add_message({.account_id = account, .subject = "note", .body = body});
      }
      const std::string query = *build_fts_query("tide reef");
      EXPECT_EQ(our_ranking(ms, query, account, 6, 0), fts5_ranking(ms, query, account, 6, 0))
          << rows << " rows, " << common << " with the common phrase";
    }
  }
}

TEST_F(SearchTest, AQueryTheEngineRejectsEndsTheListWithAWarning) {
  ms.add_message({.account_id = account, .body = "alpha"});
  log::CaptureSink sink;
  auto hits = store::search_messages(ms.store(), "alpha AND (", account, 10, 0);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].level, log::Level::warn);
  EXPECT_NE(sink.text().find("syntax error"), std::string::npos) << sink.text();
}

}  // namespace
}  // namespace wrenpost::api
