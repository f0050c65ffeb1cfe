// Folder roles and the order of the folders a synchronisation visits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync/folder_roles.h"

namespace wrenpost::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using Visit = std::vector<std::pair<std::string, std::string>>;

// Each Visit pair is folder name, then role. assign_roles settles which folder holds which role,
// and folders_to_visit turns that into the ordered list, so these tests check both steps at once.
Visit visit(const std::vector<FolderEntry>& entries) { return folders_to_visit(assign_roles(entries)); }

TEST(FolderRoles, NameRoles) {
  struct Case {
    const char* name;
    std::optional<std::string> by_name;
    // What role_for_folder answers. It never yields nullopt in this table but falls back to
    // "other", and it differs from role_from_name in both directions: "INBOX/Рассылки" has no role
    // by name yet counts as inbox, while "Archive" is archive by name yet comes out as "other".
    const char* named;
  };
  const Case cases[] = {
      {"INBOX", "inbox", "inbox"},
      {"ВХОДЯЩИЕ", "inbox", "inbox"},
      {"INBOX/Рассылки", std::nullopt, "inbox"},
      {"Sent Items", "sent", "sent"},
      {"Отправленные", "sent", "sent"},
      {"[Gmail]/Drafts", "drafts", "drafts"},
      {"Черновики", "drafts", "drafts"},
      {"Deleted Items", std::nullopt, "other"},
      {"Удаленные", "trash", "other"},
      {"Корзина", "trash", "trash"},
      {"Spam", "junk", "junk"},
      {"Спам", "junk", "junk"},
      {"Archive", "archive", "other"},
      {"Архив", "archive", "other"},
      {"Projects", std::nullopt, "other"},
      // Encoded names are not decoded, so the Russian tests do not see them.
      {"&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-", std::nullopt, "other"},
  };
  for (const auto& c : cases) {
    // All rows share the same two assertions, so the trace is what tells which folder name failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(role_from_name(c.name), c.by_name);
    EXPECT_EQ(role_for_folder(c.name), c.named);
  }
}

TEST(FolderRoles, AttributesSkipsAndEntries) {
  EXPECT_EQ(role_from_attributes({"hasnochildren", "sent"}), "sent");
  EXPECT_EQ(role_from_attributes({"trash", "drafts"}), "drafts");  // role words are tried in order
  EXPECT_EQ(role_from_attributes({"hasnochildren"}), std::nullopt);
  // folder_entry does the normalising that role_from_attributes relies on: it lowers the case and
  // drops the leading backslash, while "$" stays and the order is kept.
  EXPECT_EQ(folder_entry({.name = "X", .attributes = {"\\HasNoChildren", "\\Sent", "$Custom"}}).attributes,
            (std::vector<std::string>{"hasnochildren", "sent", "$custom"}));
  for (const char* skipped : {"[Gmail]/All Mail", "Шаблоны", "Outbox", "Исходящие", "Templates",
                              "\xd0\x9d\xd0\xbe\xd1\x82ice", "Уведомления о прочтении", "Old drafts", "[Google Mail]/Stuff"}) {
    EXPECT_TRUE(is_skipped_folder(skipped)) << skipped;
  }
  EXPECT_FALSE(is_skipped_folder("Notice"));  // all-Latin spelling is not the mixed one
  EXPECT_FALSE(is_skipped_folder("Projects"));
}

TEST(FolderRoles, ProgressPhaseShowsTheNameAsItReads) {
  EXPECT_EQ(folder_phase("INBOX"), "folder:INBOX");
  EXPECT_EQ(folder_phase("&BB8EQAQ+BDUEOgRCBEs-"), "folder:Проекты");
  EXPECT_EQ(folder_phase("Work/&BB8EQAQ+BDUEOgRCBEs-"), "folder:Work/Проекты");
  // In the encoding IMAP uses for mailbox names, "&-" stands for a literal ampersand, so it must
  // not be read as the start of an encoded run.
  EXPECT_EQ(folder_phase("Bad&-AB"), "folder:Bad&AB");
  // The run has no closing "-". The whole name is passed through instead of the progress text
  // failing.
  EXPECT_EQ(folder_phase("&Jjo"), "folder:&Jjo");  // does not decode: shown as sent
}

TEST(FolderDiscovery, AttributesBeatNamesAndEarlierEntriesWin) {
  // "Sent" also reads as sent by name, but "Sent Items" already holds that role. The loser is
  // dropped altogether and does not come back as "other".
  EXPECT_THAT(visit({{"Входящие", {}}, {"Sent Items", {"sent"}}, {"Sent", {}}}),
              ElementsAre(Pair("Входящие", "inbox"), Pair("Sent Items", "sent")));
  // No entry claims inbox, so INBOX is put in front although the server did not list it.
  EXPECT_THAT(visit({{"Drafts A", {"drafts"}}, {"Drafts B", {"drafts"}}, {"Projects", {}}}),
              ElementsAre(Pair("INBOX", "inbox"), Pair("Drafts A", "drafts"), Pair("Projects", "other")));
}

TEST(FolderDiscovery, OrderSkipsAndUnvisitedRoles) {
  // The result follows the roles (inbox, sent, drafts, then the rest), not the server's order.
  // Spam, Trash and Archive get roles that are not visited, "Шаблоны" and "[Gmail]/All Mail" are
  // skipped, and the second Projects collapses into the first.
  EXPECT_THAT(visit({{"Projects", {"hasnochildren"}},
                     {"[Gmail]/All Mail", {"all"}},
                     {"[Gmail]/Sent Mail", {"sent"}},
                     {"Шаблоны", {}},
                     {"Spam", {}},
                     {"Trash", {"trash"}},
                     {"Archive", {"archive"}},
                     {"INBOX", {}},
                     {"Projects", {}},
                     {"Drafts", {"drafts"}}}),
              ElementsAre(Pair("INBOX", "inbox"), Pair("[Gmail]/Sent Mail", "sent"), Pair("Drafts", "drafts"),
                          Pair("Projects", "other")));
  EXPECT_THAT(visit({}), ElementsAre(Pair("INBOX", "inbox")));
}

// A server may list hundreds of thousands of folders: every one is visited once, a repeated name
// once only, in the server's order. (How the time grows with their number is measured by
// folder_discovery_bench.)
TEST(FolderDiscovery, HundredsOfThousandsOfFoldersAreEachVisitedOnce) {
  std::vector<FolderEntry> entries;
  for (std::size_t i = 0; i < 200'000; ++i) entries.push_back({"Folder " + std::to_string(i), {"hasnochildren"}});
  // Differs from the earlier "Folder 7" in its attributes, so repeats have to be recognised by
  // name alone.
  entries.push_back({"Folder 7", {}});
  // Comes after every ordinary folder, so a role must still be found at the very end of the list.
  entries.push_back({"Отправленные", {}});
  const auto roles = assign_roles(entries);
  // Fatal on purpose: front() and back() below are undefined on an empty vector. The count also
  // shows that neither the repeat nor the sent folder landed in others.
  ASSERT_EQ(roles.others.size(), 200'000u);
  EXPECT_EQ(roles.others.front(), "Folder 0");
  EXPECT_EQ(roles.others.back(), "Folder 199999");
  EXPECT_EQ(roles.sent, "Отправленные");
}

}  // namespace
}  // namespace wrenpost::sync
