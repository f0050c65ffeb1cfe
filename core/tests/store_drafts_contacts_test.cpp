// Drafts (save, update, list, delete, a save under a vanished id) and contacts (recording
// sightings, name rules, suggestions by prefix and substring).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/contacts.h"
#include "store/drafts.h"
#include "support/store_fixture.h"

namespace wrenpost::store {
namespace {

// Fills every list but bcc, with one named and one nameless address, so that both forms pass
// through storage. Tests change only the fields they are about.
DraftInput draft_for(std::int64_t account, std::string subject) {
  DraftInput draft;
  draft.account_id = account;
  draft.chat_id = 5;
  draft.in_reply_to = "<p@x>";
  draft.references = {"<o@x>", "<p@x>"};
  draft.subject = std::move(subject);
  draft.body_text = "Текст";
  draft.to = {model::Address{std::string("Пётр"), "p@x.org"}};
  draft.cc = {model::Address{std::nullopt, "c@x.org"}};
  return draft;
}

// write_draft takes the lists already serialized, next to the draft itself. The subject is not
// part of this JSON, so tests may build it from draft_for(a_, "") for a draft with another
// subject, as long as the lists are the same.
DraftJson json_of(const DraftInput& draft) {
  return {model::serialize_address_list(draft.to), model::serialize_address_list(draft.cc), model::serialize_address_list(draft.bcc),
          model::serialize_string_list(draft.references)};
}

// Keeps the order of the result. A failed result gives an empty list, so a comparison with
// expected subjects fails without dereferencing an error.
std::vector<std::string> subjects_of(const Result<std::vector<DraftDto>>& drafts) {
  std::vector<std::string> subjects;
  if (drafts.ok())
    for (const DraftDto& d : *drafts) subjects.push_back(d.subject);
  return subjects;
}

class DraftsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The override replaces the base set-up, so it has to call it, and does so before adding
    // accounts.
    StoreTest::SetUp();
    a_ = add_account("a@x.org");
    b_ = add_account("b@x.org");
  }
  std::int64_t a_ = 0;
  std::int64_t b_ = 0;
};

TEST_F(DraftsTest, SaveCreatesThenUpdatesTheSameDraftWhichMovesToTheTop) {
  // write_draft takes the time as an argument, unlike save_draft, so the order by update time is
  // fixed by the test and not by the clock.
  auto first = write_draft(store(), std::nullopt, draft_for(a_, "первый"), json_of(draft_for(a_, "")), "2024-01-01T00:00:00.000Z");
  auto second = write_draft(store(), std::nullopt, draft_for(a_, "второй"), json_of(draft_for(a_, "")), "2024-01-02T00:00:00.000Z");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(subjects_of(list_drafts(store(), std::nullopt)), (std::vector<std::string>{"второй", "первый"}));

  DraftInput changed = draft_for(b_, "первый, правка");  // another account: the first one stays
  // Emptied fields must overwrite the stored ones: an update that skipped absent values would
  // leave chat 5 and the old recipient in place.
  changed.chat_id.reset();
  changed.to.clear();
  // Passing the first draft's id with January 3, later than the second draft's January 2, is what
  // moves it to the front.
  auto again = write_draft(store(), *first, changed, json_of(changed), "2024-01-03T00:00:00.000Z");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  auto drafts = list_drafts(store(), std::nullopt);
  EXPECT_EQ(subjects_of(drafts), (std::vector<std::string>{"первый, правка", "второй"}));
  const DraftDto& top = drafts->front();
  EXPECT_EQ(top.id, *first);
  EXPECT_EQ(top.account_id, a_);
  EXPECT_FALSE(top.chat_id);
  EXPECT_TRUE(top.to.empty());
  EXPECT_EQ(top.cc, changed.cc);
  EXPECT_EQ(top.references, changed.references);
  EXPECT_EQ(top.in_reply_to.value_or(""), "<p@x>");
  EXPECT_EQ(top.updated_at, "2024-01-03T00:00:00.000Z");
  // Still two rows: the third write changed a row and added none.
  EXPECT_EQ(int_of("SELECT count(*) FROM drafts"), 2);
}

TEST_F(DraftsTest, SaveStampsTheTimeAndRoundTripsEveryField) {
  DraftInput draft = draft_for(a_, "тема");
  // The quotes inside the name must be escaped in the stored JSON and come back unchanged.
  draft.bcc = {model::Address{std::string("Тайный \"друг\""), "s@x.org"}};
  auto id = save_draft(store(), std::nullopt, draft);
  ASSERT_TRUE(id.ok()) << id.error().full_text();
  auto drafts = list_drafts(store(), a_);
  ASSERT_EQ(drafts->size(), 1u);
  const DraftDto& dto = drafts->front();
  EXPECT_EQ(dto.id, *id);
  EXPECT_EQ(dto.chat_id.value_or(0), 5);
  EXPECT_EQ(dto.body_text, "Текст");
  EXPECT_EQ(dto.to, draft.to);
  EXPECT_EQ(dto.cc, draft.cc);
  EXPECT_EQ(dto.bcc, draft.bcc);
  // The length of a stamp such as 2024-01-01T00:00:00.000Z: 10 for the date, 1 for the T, 12 for
  // the time with milliseconds, 1 for the Z.
  EXPECT_EQ(dto.updated_at.size(), 24u);
  EXPECT_EQ(dto.updated_at.back(), 'Z');
}

TEST_F(DraftsTest, SaveUnderAVanishedIdStoresANewDraftAndReturnsItsId) {
  auto id = save_draft(store(), std::nullopt, draft_for(a_, "был"));
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(delete_draft(store(), *id).ok());
  auto saved = save_draft(store(), *id, draft_for(a_, "снова"));
  ASSERT_TRUE(saved.ok());
  // The table was empty when this draft was stored, and the old id still must not come back. A
  // caller has to go on with the returned id, not the one it passed in.
  EXPECT_NE(*saved, *id);
  auto drafts = list_drafts(store(), a_);
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_EQ(drafts->front().id, *saved);
  EXPECT_EQ(drafts->front().subject, "снова");
}

TEST_F(DraftsTest, UnknownAccountIsRefusedAndDeleteOfUnknownIdIsNoError) {
  EXPECT_FALSE(save_draft(store(), std::nullopt, draft_for(999, "x")).ok());
  EXPECT_FALSE(save_draft(store(), 12345, draft_for(999, "x")).ok());  // vanished id, unknown account
  // Neither the create path nor the fallback from a vanished id may leave a row behind when the
  // account is unknown.
  EXPECT_EQ(int_of("SELECT count(*) FROM drafts"), 0);
  EXPECT_TRUE(delete_draft(store(), 777).ok());
}

TEST_F(DraftsTest, ListFiltersByAccountAndUnreadableListsReadEmpty) {
  // The rows go in as a1, b1, a2 but are dated 1, 3 and 2 January. Newest first gives b1, a2, a1,
  // while sorting by descending id would give a2, b1, a1, so the expected lists tell the two
  // apart.
  ASSERT_TRUE(write_draft(store(), std::nullopt, draft_for(a_, "a1"), json_of(draft_for(a_, "")), "2024-01-01").ok());
  ASSERT_TRUE(write_draft(store(), std::nullopt, draft_for(b_, "b1"), json_of(draft_for(b_, "")), "2024-01-03").ok());
  ASSERT_TRUE(write_draft(store(), std::nullopt, draft_for(a_, "a2"), json_of(draft_for(a_, "")), "2024-01-02").ok());
  EXPECT_EQ(subjects_of(list_drafts(store(), a_)), (std::vector<std::string>{"a2", "a1"}));
  EXPECT_EQ(subjects_of(list_drafts(store(), b_)), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(subjects_of(list_drafts(store(), std::nullopt)), (std::vector<std::string>{"b1", "a2", "a1"}));

  // Three kinds of damage in one row: an object where a list belongs, text that is not JSON, and
  // an address that names its email twice.
  sql("UPDATE drafts SET to_json = '{\"email\":\"x\"}', references_json = 'oops', "
      "cc_json = '[{\"name\":null,\"email\":\"c@x.org\",\"email\":\"d@x.org\"}]' WHERE subject = 'b1'");
  auto drafts = list_drafts(store(), b_);
  // The damaged row is still listed. Each unreadable list reads as empty by itself, and the
  // subject and body below are unaffected.
  ASSERT_EQ(drafts->size(), 1u);
  EXPECT_TRUE(drafts->front().to.empty());
  EXPECT_TRUE(drafts->front().cc.empty());  // duplicate key
  EXPECT_TRUE(drafts->front().references.empty());
  EXPECT_EQ(drafts->front().subject, "b1");
  EXPECT_EQ(drafts->front().body_text, "Текст");
}

class ContactsTest : public testing::StoreTest {
 protected:
  // Records the same sighting count times, so the contact ends up with msg_count equal to count.
  // Both the order of suggestions and its ties rest on these numbers.
  void contact(const char* email, const char* name, std::int64_t count, const char* last_seen) {
    for (std::int64_t i = 0; i < count; ++i) ASSERT_TRUE(upsert_contact(store(), email, name, last_seen).ok());
  }
};

TEST_F(ContactsTest, SightingsCountAndAnEmptyNameNeverErasesAKnownOne) {
  // Joins the columns into one string, so a single comparison covers the whole row. The query has
  // no WHERE, so it relies on the table holding one contact.
  const char* row = "SELECT name || '|' || first_seen || '|' || last_seen || '|' || msg_count FROM contacts";
  ASSERT_TRUE(upsert_contact(store(), "p@x.org", "Пётр", "2024-01-01T00:00:00.000Z").ok());
  EXPECT_EQ(text_of(row), "Пётр|2024-01-01T00:00:00.000Z|2024-01-01T00:00:00.000Z|1");
  // An empty name still counts as a sighting: the count goes from 1 to 2 and last_seen moves on,
  // while the name stays.
  ASSERT_TRUE(upsert_contact(store(), "p@x.org", "", "2024-01-02T00:00:00.000Z").ok());
  EXPECT_EQ(text_of(row), "Пётр|2024-01-01T00:00:00.000Z|2024-01-02T00:00:00.000Z|2");
  // A different non-empty name does replace the known one; first_seen keeps the date of the first
  // sighting.
  ASSERT_TRUE(upsert_contact(store(), "p@x.org", "Петя", "2024-01-03T00:00:00.000Z").ok());
  EXPECT_EQ(text_of(row), "Петя|2024-01-01T00:00:00.000Z|2024-01-03T00:00:00.000Z|3");
}

TEST_F(ContactsTest, SuggestionsMatchAddressPrefixOrNameSubstringInOrder) {
  // The counts and dates set the order: xann leads with 9, boris and anna tie at 5 and the later
  // date puts boris first, joanne follows with 2, and pct precedes vera at 1 by one day.
  contact("anna@x.org", "Anna Smith", 5, "2024-01-01");
  contact("boris@x.org", "", 5, "2024-02-01");
  contact("xann@x.org", "", 9, "2024-01-01");
  contact("vera@x.org", "ВЕРА", 1, "2024-01-01");
  contact("pct@x.org", "100%", 1, "2024-01-02");
  contact("joanne@x.org", "Joanne", 2, "2024-03-01");

  struct Case {
    const char* query;
    std::int64_t limit;
    std::vector<std::string> expected;
  };
  // A limit of -1 returns all six contacts, as a negative LIMIT does in SQLite. "ann" finds anna
  // by the start of the address and joanne by the middle of the name "Joanne", whose capital is
  // folded. "0%" finds pct through its name "100%".
  const std::vector<Case> cases = {
      {"", 3, {"xann@x.org", "boris@x.org", "anna@x.org"}},  // by count, ties by last seen
      {"", -1, {"xann@x.org", "boris@x.org", "anna@x.org", "joanne@x.org", "pct@x.org", "vera@x.org"}},
      {"ann", 10, {"anna@x.org", "joanne@x.org"}},  // xann only holds it after its first character
      {"smith", 10, {"anna@x.org"}},
      {"вера", 10, {}},        // lower() folds A-Z only
      {"ВЕРА", 10, {"vera@x.org"}},
      {"b_ris", 10, {"boris@x.org"}},  // '_' is a pattern character
      {"0%", 10, {"pct@x.org"}},
  };
  for (const Case& c : cases) {
    auto found = suggest_contacts(store(), c.query, c.limit);
    ASSERT_TRUE(found.ok());
    std::vector<std::string> emails;
    for (const model::Address& a : *found) emails.push_back(a.email);
    EXPECT_EQ(emails, c.expected) << '"' << c.query << '"';
  }

  auto anna = suggest_contacts(store(), "anna", 1);
  EXPECT_EQ(anna->front().name.value_or(""), "Anna Smith");
  auto boris = suggest_contacts(store(), "boris", 1);
  // The name is absent, not an empty string, so callers can test the optional alone.
  EXPECT_FALSE(boris->front().name);  // empty stored name: no name
}

TEST_F(ContactsTest, TypedTextIsTrimmedAndLowerCasedBeforeTheQuery) {
  // The no-break space is trimmed like an ordinary one. The next line shows that lower-casing here
  // covers Cyrillic, unlike lower() in the query.
  EXPECT_EQ(contact_query_of("  AnNa\u00a0"), "anna");
  EXPECT_EQ(contact_query_of("\tВЕРА "), "вера");
  // Blank input becomes the empty query, which matches every contact in the cases above.
  EXPECT_EQ(contact_query_of("   "), "");
  contact("anna@x.org", "", 1, "2024-01-01");
  // The contact has no name, so the cleaned "ann" can match only the start of its address.
  auto found = suggest_contacts(store(), contact_query_of(" ANN "), 5);
  ASSERT_EQ(found->size(), 1u);
}

}  // namespace
}  // namespace wrenpost::store
