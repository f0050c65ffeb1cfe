// Message ingest: each message stored once per account, placed in the right chat (and the same
// chat again after a rebuild), written all or nothing, with read marks that only move to read.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "chat/rebuild.h"
#include "mime/parse.h"
#include "ingest/ingest.h"
#include "support/mail_store.h"
#include "support/temp_dir.h"
#include "util/encoding.h"

namespace wrenpost::store {
namespace {

using testing::MailStore;

// A generated plain-text message.
struct Mail {
  // The defaults make a message from Anna to the account's own address, so a test names only what
  // differs. Designated initializers have to follow the order of these fields, so moving a field
  // breaks the tests that set it.
  std::string from = "anna@example.org";
  std::string to = "me@example.org";
  std::string cc{};
  std::string subject = "Plans";
  // An empty id leaves the Message-ID header out of the message, and the ingest then has to tell
  // duplicates apart by the content hash. The same goes for cc and the two threading fields: empty
  // means no header.
  std::string id{};
  std::string in_reply_to{};
  std::string references{};
  // Day of January 2024, written into the Date header as it is, so it has to stay within 1 to 31.
  int day = 1;
  std::string body = "hello";
  // Whole header lines, copied verbatim between the other headers. Each must end with \r\n, or the
  // MIME-Version line that follows would run into it.
  std::string extra{};
};

// Builds the raw message with CRLF line ends. Equal Mail values give equal bytes and so the same
// content hash, which the test of messages without a Message-ID relies on.
std::string eml(const Mail& m) {
  std::string out = "From: " + m.from + "\r\nTo: " + m.to + "\r\n";
  if (!m.cc.empty()) out += "Cc: " + m.cc + "\r\n";
  out += "Subject: " + m.subject + "\r\n";
  out += "Date: " + std::to_string(m.day) + " Jan 2024 10:00:00 +0000\r\n";
  if (!m.id.empty()) out += "Message-ID: " + m.id + "\r\n";
  if (!m.in_reply_to.empty()) out += "In-Reply-To: " + m.in_reply_to + "\r\n";
  if (!m.references.empty()) out += "References: " + m.references + "\r\n";
  out += m.extra;
  // The doubled \r\n is the blank line that ends the headers; what follows it is the body.
  out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + m.body + "\r\n";
  return out;
}

// A fresh store with one account for each test. The helpers go from a Mail to raw text, to a
// parsed input, to an ingest; tests that need to change the input or expect a failure stop at
// input_for and call the ingest functions themselves.
class IngestTest : public ::testing::Test {
 protected:
  MailStore ms;
  // Declared after ms because members are initialized in order of declaration and this one calls
  // into ms.
  std::int64_t account = ms.add_account("me@example.org");

  // Parses the text as the caller of an ingest would and fills in what the parser cannot know:
  // account, folder role and read mark. If parsing fails, the test is marked failed but goes on
  // with an empty message, so the returned value is usable either way.
  ingest::IngestInput input_for(const std::string& raw, const std::string& role = "inbox", bool is_read = false) {
    auto parsed = mime::parse_message(raw, std::nullopt);
    EXPECT_TRUE(parsed.ok()) << parsed.error().full_text();
    ingest::IngestInput in;
    in.account_id = account;
    in.own_email = "me@example.org";
    in.folder_role = role;
    in.raw = raw;
    in.message = parsed.ok() ? std::move(parsed).value() : mime::ParsedMessage{};
    in.is_read = is_read;
    return in;
  }

  // For messages expected to be stored or recognized. A failure is recorded and a default result
  // returned, so the test continues. The member shares its name with the namespace, which works
  // because a name before :: is looked up among namespaces and types only.
  ingest::IngestResult ingest(const ingest::IngestInput& in) {
    auto result = ingest::ingest_message(ms.store(), ms.blobs(), in);
    EXPECT_TRUE(result.ok()) << result.error().full_text();
    return result.value_or(ingest::IngestResult{});
  }
  ingest::IngestResult ingest(const Mail& m, const std::string& role = "inbox", bool is_read = false) {
    return ingest(input_for(eml(m), role, is_read));
  }

  // The table name is pasted into the SQL, so it has to be a constant of the test.
  std::int64_t count(const std::string& table) { return ms.query_int("SELECT count(*) FROM " + table); }
  // Reads one integer column, or expression, of the message with this id.
  std::int64_t column(const std::string& col, std::int64_t id) {
    return ms.query_int("SELECT " + col + " FROM messages WHERE id = " + std::to_string(id));
  }
  std::int64_t chat_of(std::int64_t id) { return column("chat_id", id); }
};

// Files the cases in order, notes which chat each label got, then rebuilds the chats and checks
// that the same messages are still together.
TEST_F(IngestTest, MessagesLandInTheirChatsAndARebuildAgrees) {
  struct Case {
    Mail mail;
    std::string chat;  // messages with the same label share a chat, different labels do not
  };
  // The order matters: a reply is listed after the message it answers, so its parent is already
  // stored when the ingest looks for the thread.
  const std::vector<Case> cases = {
      {{.id = "<a1@x>", .day = 1}, "anna-plans"},
      {{.from = "me@example.org", .to = "Anna <anna@example.org>", .subject = "Re: Plans", .id = "<m1@x>",
        .in_reply_to = "<a1@x>", .day = 2}, "anna-plans"},
      // Anna answers under another subject: the thread wins.
      {{.subject = "Totally different", .id = "<a2@x>", .in_reply_to = "<m1@x>", .references = "<a1@x> <m1@x>",
        .day = 3}, "anna-plans"},
      // A third person answering only the user is not part of Anna's thread.
      {{.from = "bob@example.org", .subject = "Re: Plans", .id = "<b1@x>", .in_reply_to = "<a1@x>", .day = 4},
       "bob-plans"},
      // Bob writing to Anna (the parent's sender) joins it.
      {{.from = "bob@example.org", .to = "anna@example.org, me@example.org", .subject = "Re: Plans", .id = "<b2@x>",
        .in_reply_to = "<a1@x>", .day = 5}, "anna-plans"},
      {{.subject = "Holiday", .id = "<a3@x>", .day = 6}, "anna-holiday"},
      {{.from = "News <news@shop.example>", .subject = "Sale", .id = "<n1@x>", .day = 7,
        .extra = "List-Unsubscribe: <mailto:u@shop.example>\r\n"}, "newsletter"},
      {{.from = "News <news@shop.example>", .subject = "New arrivals", .id = "<n2@x>", .day = 8,
        .extra = "List-Unsubscribe: <mailto:u@shop.example>\r\n"}, "newsletter"},
      {{.from = "x@example.org", .to = "me@example.org, y@example.org", .subject = "Trip", .id = "<g1@x>", .day = 9},
       "group-trip"},
      {{.from = "y@example.org", .to = "x@example.org", .cc = "ME@example.org", .subject = "Trip", .id = "<g2@x>",
        .day = 10}, "group-trip"},
      {{.from = "me@example.org", .to = "me@example.org", .subject = "Note to self", .id = "<s1@x>", .day = 11},
       "self"},
      {{.from = "me@example.org", .to = "<Me@Example.org>", .subject = "Note to self", .id = "<s2@x>", .day = 12},
       "self"},
  };
  std::map<std::string, std::int64_t> chat_of_label;
  std::vector<std::pair<std::int64_t, std::string>> placed;
  for (const Case& c : cases) {
    // Mail from the user's own address goes in with the role of the sent folder, the rest as
    // inbox.
    ingest::IngestResult r = ingest(c.mail, c.mail.from.starts_with("me@") ? "sent" : "inbox");
    ASSERT_TRUE(r.inserted) << c.mail.id;
    // emplace leaves an existing entry alone, so the first message of a label fixes the chat and
    // the later ones are compared with it.
    auto [it, fresh] = chat_of_label.emplace(c.chat, r.chat_id);
    EXPECT_EQ(it->second, r.chat_id) << c.mail.id << " should be in " << c.chat;
    placed.emplace_back(r.message_id, c.chat);
  }
  // The parsing fixtures as well, each to its own correspondent.
  for (const auto& entry : std::filesystem::directory_iterator(testing::test_data_dir() / "mime")) {
    // Skips files that are not messages and the one named "rejected", which would fail the parse
    // check in input_for.
    if (entry.path().extension() != ".eml" || entry.path().stem() == "rejected") continue;
    ingest::IngestResult r = ingest(input_for(testing::read_file(entry.path())));
    EXPECT_TRUE(r.inserted) << entry.path();
  }
  // Taken after the fixtures too, so the rebuild is held to the number of chats of the whole
  // store, not just of the labelled cases.
  const std::int64_t chats = count("chats");
  // The labels are anna-plans, bob-plans, anna-holiday, newsletter, group-trip and self.
  EXPECT_EQ(chat_of_label.size(), 6u);
  for (const auto& [label, id] : chat_of_label) {
    for (const auto& [other_label, other_id] : chat_of_label) {
      if (label != other_label) {
        EXPECT_NE(id, other_id) << label << " / " << other_label;
      }
    }
  }

  // A rebuild may hand out other chat ids, so what is compared afterwards is the grouping: how
  // many chats there are and which messages share one. The ids noted before are not used again.
  ASSERT_TRUE(chat::rebuild_all_chats(ms.store()).ok());
  EXPECT_EQ(count("chats"), chats);
  std::map<std::string, std::int64_t> rebuilt;
  for (const auto& [message_id, label] : placed) {
    auto [it, fresh] = rebuilt.emplace(label, chat_of(message_id));
    EXPECT_EQ(it->second, chat_of(message_id)) << label;
  }
  EXPECT_EQ(rebuilt.size(), chat_of_label.size());
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE chat_id IS NULL"), 0);
  EXPECT_EQ(ms.query_int("SELECT is_group FROM chats WHERE id = " + std::to_string(rebuilt["group-trip"])), 1);
  // The messages a1, m1, a2 and b2. Bob's b1 answers the same parent but went to the user alone,
  // so it is not counted here.
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats WHERE id = " + std::to_string(rebuilt["anna-plans"])), 4);
}

TEST_F(IngestTest, NewMessageRowsBlobsSearchEntryAndContacts) {
  // The id has capitals, Carol appears just in Cc, and the body is Cyrillic: the checks below
  // depend on these three choices.
  ingest::IngestResult r = ingest({.cc = "Carol <carol@example.org>", .id = "<Row@X>", .body = "Сообщение о встрече"});
  EXPECT_EQ(column("is_read", r.message_id), 0);
  // There is a single row, so the query needs no WHERE; it gives 1 if the whole condition holds.
  // The input named no mailbox, uid or server date, and these columns must be NULL rather than 0
  // or empty.
  EXPECT_EQ(ms.query_int("SELECT mailbox_id IS NULL AND uid IS NULL AND internal_date IS NULL AND "
                         "hidden_json IS NULL AND raw_hash = header_hash FROM messages"), 1);
  // The key is "mid:" and the id in lower case, while the header column keeps the spelling
  // received: <Row@X> gives mid:<row@x>.
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE dedup_key = 'mid:<row@x>' AND message_id_hdr = '<Row@X>'"), 1);
  // The raw message is the one blob, as there are no attachments.
  EXPECT_EQ(count("blobs"), 1);
  // Carol is not in the body, so a match means the recipients are indexed as well. The index row
  // has the message's id as its rowid, which ties a hit to its message.
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'carol' AND rowid = " +
                         std::to_string(r.message_id)), 1);
  // A prefix query: встреч* has to find the inflected form встрече in the body.
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'встреч*'"), 1);
  // Sender and To are contacts, Cc is not.
  EXPECT_EQ(count("contacts"), 2);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM contacts WHERE email = 'carol@example.org'"), 0);
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats WHERE id = " + std::to_string(r.chat_id)), 1);
  EXPECT_EQ(ms.query_int("SELECT unread_count FROM chats WHERE id = " + std::to_string(r.chat_id)), 1);
}

TEST_F(IngestTest, AMessageIsStoredOncePerAccount) {
  ms.exec("INSERT INTO mailboxes(id, account_id, name, role) VALUES (1, 1, 'INBOX', 'inbox'), (2, 1, 'Sent', 'sent')");
  // The copy stored at sending: already read, and with no place in a server folder yet.
  ingest::IngestInput sent = input_for(eml({.from = "me@example.org", .to = "anna@example.org", .id = "<Same@X>"}), "sent", true);
  ingest::IngestResult first = ingest(sent);
  ASSERT_TRUE(first.inserted);
  EXPECT_EQ(ms.query_int("SELECT mailbox_id IS NULL AND uid IS NULL AND uidvalidity IS NULL FROM messages"), 1);

  // Fetched again from the server's folder, with the Message-ID in another letter case.
  ingest::IngestInput fetched = input_for(eml({.from = "me@example.org", .to = "anna@example.org", .id = "<same@x>"}), "inbox");
  // The place on the server, which the stored row lacks. The second ingest has to add it to the
  // existing row instead of making a new one.
  fetched.mailbox_id = 2;
  fetched.uid = 77;
  fetched.uidvalidity = 9;
  ingest::IngestResult again = ingest(fetched);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.message_id, first.message_id);
  EXPECT_EQ(again.chat_id, first.chat_id);
  EXPECT_EQ(count("messages"), 1);
  // The mailbox, uid and uidvalidity are taken from the fetched copy, but the folder role and the
  // spelling of the Message-ID stay as first stored, although the fetched input says "inbox" and
  // <same@x>.
  EXPECT_EQ(ms.query_int("SELECT mailbox_id = 2 AND uid = 77 AND uidvalidity = 9 AND folder_role = 'sent' AND "
                         "message_id_hdr = '<Same@X>' FROM messages"), 1);
  // Read locally, and the server's copy is not seen yet: it stays read.
  EXPECT_EQ(column("is_read", first.message_id), 1);
  // The two raw texts differ in the case of the id and so have different content hashes. One blob
  // with one reference shows that the duplicate's text was not recorded.
  EXPECT_EQ(count("blobs"), 1);
  EXPECT_EQ(ms.query_int("SELECT refcount FROM blobs"), 1);

  // Without a Message-ID the content hash is the key.
  const std::string raw = eml({.subject = "No id"});
  ingest::IngestResult hashed = ingest(input_for(raw));
  EXPECT_TRUE(hashed.inserted);
  EXPECT_FALSE(ingest(input_for(raw)).inserted);
  // The key is "hash:" and the hash the parser computed over the message, so parsing the same text
  // again gives the same key.
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE dedup_key = 'hash:" + input_for(raw).message.raw_hash + "'"), 1);

  // Another account keeps its own copy.
  ingest::IngestInput other = input_for(raw);
  // The text, and with it the key, is unchanged; just the account differs. A key unique across
  // accounts would lose this message.
  other.account_id = ms.add_account("other@example.org");
  other.own_email = "other@example.org";
  EXPECT_TRUE(ingest(other).inserted);
}

TEST_F(IngestTest, ReadMarksOnlyMoveToRead) {
  ingest::IngestResult r = ingest({.id = "<r@x>"}, "inbox", false);
  // Marks the message read behind the ingest's back, as a local change would. The unread copy that
  // arrives next must not undo it.
  ms.exec("UPDATE messages SET is_read = 1");
  ingest({.id = "<r@x>"}, "inbox", false);
  EXPECT_EQ(column("is_read", r.message_id), 1);

  ingest::IngestResult unread = ingest({.id = "<u@x>"}, "inbox", false);
  ingest({.id = "<u@x>"}, "inbox", true);  // the server says seen
  EXPECT_EQ(column("is_read", unread.message_id), 1);
  // Both messages have the same sender and subject and so share a chat. The first was marked read
  // by plain SQL, without touching the chat's counters, and the count must still come out as 0.
  EXPECT_EQ(ms.query_int("SELECT unread_count FROM chats WHERE id = " + std::to_string(unread.chat_id)), 0);
}

TEST_F(IngestTest, ASoftDeletedMessageFetchedAgainComesBack) {
  ingest::IngestResult r = ingest({.id = "<d@x>"});
  // Deletion is set up by hand, with the chat's counter brought to 0 to match. The second ingest
  // has to clear the flag on the same row and count the message again.
  ms.exec("UPDATE messages SET is_deleted = 1");
  ms.exec("UPDATE chats SET message_count = 0");
  ingest::IngestResult back = ingest({.id = "<d@x>"});
  EXPECT_FALSE(back.inserted);
  EXPECT_EQ(column("is_deleted", r.message_id), 0);
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats WHERE id = " + std::to_string(back.chat_id)), 1);
}

// A batch's rows and search entries are views of each parsed message's text, or of the text read
// from its HTML when its own is blank (short ones among them: held in the string's own bytes,
// which moving the staged rows would carry away): each message is stored and found by its words.
TEST_F(IngestTest, ABatchStoresAndIndexesEachMessageByItsOwnText) {
  std::vector<ingest::IngestInput> inputs;
  // Inputs 0 to 2 have plain text of their own; inputs 3 to 5, added below, have HTML alone.
  for (int i = 0; i < 3; ++i) inputs.push_back(input_for(eml({.id = "<p" + std::to_string(i) + "@x>",
                                                              .body = "plain" + std::to_string(i) + " words"})));
  for (int i = 0; i < 3; ++i) {
    ingest::IngestInput in = input_for(eml({.id = "<h" + std::to_string(i) + "@x>"}));
    // The generated "hello" is dropped so that the HTML is the one source of words.
    in.message.body_text = "";
    in.message.body_html = "<b>html" + std::to_string(i) + "</b>";
    inputs.push_back(std::move(in));
  }
  // Gives one result for each input, in the order of the inputs.
  auto results = ingest::ingest_batch(ms.store(), ms.blobs(), inputs);
  ASSERT_EQ(results.size(), inputs.size());
  for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().full_text();
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    // A short one-line text is its own preview. The number in it shows that no row got a
    // neighbour's text: with views to the wrong string, a count would be 0 or 2.
    EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE body_text = 'plain" + n + " words' AND snippet = "
                           "body_text"), 1) << i;
    // The text read from HTML goes to the preview and the index, while body_text stays empty as it
    // came.
    EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE body_text = '' AND snippet = 'html" + n + "'"), 1) << i;
    // The body: prefix limits the match to that column of the index, so a word found in a subject
    // or address would not count.
    for (const std::string word : {"plain" + n, "html" + n})
      EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'body:" + word + "'"), 1)
          << word;
  }
}

// Letters laid out in tables and blocks: where a cell, a row or a block ends, words stay apart in
// the preview and in the search index.
TEST_F(IngestTest, WordsOfHtmlBlocksAndCellsStayApart) {
  struct Letter {
    const char* name;
    std::string html;
    std::string snippet;
  };
  const Letter letters[] = {
      {"shop letter of nested tables",
       "<table><tr><td><table><tr><td>Заказ</td><td>№184</td></tr></table></td></tr>"
       "<tr><td><h1>Как</h1><p>получить</p></td></tr></table>"
       "<table><tr><th>Товар</th><td>Фильтр</td></tr></table><p><span>tags</span></p><a href=\"https://x.example/\">Перейти</a>",
       "Заказ №184 Как получить Товар Фильтр tags Перейти"},
      {"bank letter of blocks",
       "<div><div>Платёж <b>доставлен</b></div><div>Сумма</div></div><h3>Врач</h3><p>Соколова</p>"
       "<pre>Счёт</pre><hr>Итог",
       "Платёж доставлен Сумма Врач Соколова Счёт Итог"},
  };
  int n = 0;
  for (const Letter& letter : letters) {
    SCOPED_TRACE(letter.name);
    // Written out here because eml() produces text/plain. The counter gives each letter a
    // Message-ID of its own; with a shared one the second letter would be taken for a duplicate.
    const std::string raw = "From: shop@example.org\r\nTo: me@example.org\r\nSubject: " + std::string(letter.name) +
                            "\r\nMessage-ID: <html" + std::to_string(++n) +
                            "@x>\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + letter.html + "\r\n";
    const auto stored = ingest(input_for(raw));
    std::string snippet;
    {
      // The preview is text and query_int reads integers, so it takes a statement of its own. The
      // block releases the statement and the store's lock before the queries below.
      auto db = ms.store().lock();
      auto stmt = db->prepare("SELECT snippet FROM messages WHERE id = ?1");
      ASSERT_TRUE(stmt.ok());
      stmt->bind_int(1, stored.message_id);
      // An error and a missing row both become false here and stop the test before the column is
      // read.
      ASSERT_TRUE(stmt->step().value_or(false));
      snippet = stmt->column_text(0);
    }
    EXPECT_EQ(snippet, letter.snippet);
    // The expected preview also lists the words to search for. If two cells ran together, as in
    // Какполучить, the index would hold one long word and the search for Как would find nothing.
    std::istringstream words(letter.snippet);
    for (std::string word; words >> word;) {
      // The sign is cut off by its length in bytes, since it takes several in UTF-8: №184 is
      // searched as 184.
      if (word.starts_with("№")) word = word.substr(std::string("№").size());
      // Exactly one hit is right even in the second round, when both letters are indexed, because
      // they have no word in common.
      EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'body:\"" + word + "\"'"), 1)
          << word;
    }
  }
}

TEST_F(IngestTest, IdenticalAttachmentsShareOneBlob) {
  const std::string raw = eml({.id = "<att@x>"});
  ingest::IngestInput in = input_for(raw);
  // Equal contents under two names, with types that differ in letter case alone.
  in.message.attachments = {{.filename = "a.png", .content_type = "IMAGE/PNG", .data = "same bytes", .content_id = std::nullopt},
                            {.filename = "b.png", .content_type = "image/png", .data = "same bytes", .content_id = std::nullopt}};
  // Removed noise by itself is not worth a record: hidden_json is expected to stay NULL below.
  in.message.hidden.noise_removed = 12;
  // A single space counts as blank, so the preview and the index must take their words from the
  // HTML.
  in.message.body_text = " ";
  in.message.body_html = "<p>From the <b>HTML</b> part</p>";
  ingest::IngestResult r = ingest(in);
  EXPECT_EQ(count("attachments"), 2);
  EXPECT_EQ(ms.query_int("SELECT count(DISTINCT blob_hash) FROM attachments"), 1);
  EXPECT_EQ(ms.query_int("SELECT sum(is_image) FROM attachments"), 1);
  EXPECT_EQ(ms.query_int("SELECT is_image FROM attachments WHERE part_index = 1"), 1);
  // "same bytes" is 10 bytes long, which picks out the attachment's blob; each of the two
  // attachment rows holds a reference to it.
  EXPECT_EQ(ms.query_int("SELECT refcount FROM blobs WHERE size_bytes = 10"), 2);
  EXPECT_EQ(ms.query_int("SELECT attachment_count = 2 AND has_html = 1 AND hidden_json IS NULL FROM messages"), 1);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE snippet LIKE 'From the HTML part%'"), 1);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'body:html'"), 1);
  std::size_t files = 0;
  // is_regular_file adds 1 for a file and 0 for a folder, so the nested folders do not count.
  for (const auto& e : std::filesystem::recursive_directory_iterator(ms.dir() / "blobs")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // the raw message and the one attachment body
  EXPECT_GT(r.message_id, 0);
}

TEST_F(IngestTest, BlobsTheCallerStoredAreNamedNotWrittenAgain) {
  // The caller wrote and flushed the blobs and let the contents go: names and sizes come with it.
  ingest::IngestInput ready = input_for(eml({.id = "<ready@x>"}));
  ready.message.attachments = {{.filename = "a.bin", .content_type = "application/octet-stream", .data = "",
                                .content_id = std::nullopt}};
  ingest::StoredBlobs stored;
  // The size has to be taken while raw still holds the text; it is cleared a few lines below. The
  // name comes from the blob store.
  stored.raw = {*ms.blobs().put(ready.raw), static_cast<std::int64_t>(ready.raw.size())};
  // The size given is the length of "attachment", 10 bytes. The data field of the attachment is
  // empty, so this is where the stored size has to come from.
  stored.attachments = {{*ms.blobs().put("attachment"), 10}};
  ready.stored_blobs = stored;
  const std::int64_t raw_size = stored.raw.size;
  ready.raw.clear();
  // Names for fewer attachments than the message has: that message fails, the other is stored.
  ingest::IngestInput mismatched = input_for(eml({.id = "<mismatched@x>"}));
  mismatched.message.attachments = ready.message.attachments;
  mismatched.stored_blobs = ingest::StoredBlobs{stored.raw, {}};

  // The failing message comes first, to show that it does not stop the one after it.
  const std::vector<ingest::IngestInput> inputs = {mismatched, ready};
  auto results = ingest::ingest_batch(ms.store(), ms.blobs(), inputs);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].ok());
  ASSERT_TRUE(results[1].ok()) << results[1].error().full_text();
  EXPECT_EQ(count("messages"), 1);
  // Raw is empty by now, so a size taken from it would be 0.
  EXPECT_EQ(column("size_bytes", results[1]->message_id), raw_size);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM messages WHERE raw_hash = '" + stored.raw.name + "'"), 1);
  EXPECT_EQ(ms.query_int("SELECT count(*) FROM attachments WHERE size_bytes = 10 AND blob_hash = '" +
                         stored.attachments[0].name + "'"),
            1);
  // Both inputs name this raw blob. One reference means that the failed message left none behind.
  EXPECT_EQ(ms.query_int("SELECT refcount FROM blobs WHERE hash = '" + stored.raw.name + "'"), 1);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ms.dir() / "blobs")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);  // only the two the caller wrote: no blob of the empty contents
}

TEST_F(IngestTest, AFailureInsideTheTransactionLeavesNothingBehind) {
  // Each trigger fails one step of the transaction, after the new chat and the message row are in.
  for (const char* trigger :
       {"CREATE TEMP TRIGGER fail AFTER INSERT ON attachments BEGIN SELECT RAISE(ABORT, 'injected'); END",
        "CREATE TEMP TRIGGER fail AFTER INSERT ON blobs BEGIN SELECT RAISE(ABORT, 'injected'); END"}) {
    ms.exec(trigger);
    ingest::IngestInput in = input_for(eml({.from = "new@example.org", .id = "<f@x>"}));
    in.message.attachments = {{.filename = "a.bin", .content_type = "application/octet-stream", .data = "zz", .content_id = std::nullopt}};
    // Called directly, since the fixture's helper would report the expected failure as an error.
    auto failed = ingest::ingest_message(ms.store(), ms.blobs(), in);
    ASSERT_FALSE(failed.ok()) << trigger;
    EXPECT_NE(failed.error().full_text().find("injected"), std::string::npos);
    // The store had no messages, so zero in these tables means the whole transaction was undone,
    // including the chat and contacts made for the new sender.
    for (const char* table : {"messages", "attachments", "messages_fts", "blobs", "chats", "contacts"}) {
      EXPECT_EQ(count(table), 0) << table << " after " << trigger;
    }
    ms.exec("DROP TRIGGER fail");

    // The same input goes through once the trigger is gone, so the failed attempt left nothing
    // that would make it look like a duplicate.
    ingest::IngestResult ok = ingest(in);
    EXPECT_TRUE(ok.inserted);
    EXPECT_EQ(count("chats"), 1);
    // One for the raw message and one for the attachment "zz".
    EXPECT_EQ(count("blobs"), 2);
    // Empties the tables for the next trigger. Attachments are not named, yet the next round
    // expects none: they have to go with their messages.
    ms.exec("DELETE FROM messages_fts; DELETE FROM messages; DELETE FROM chats; DELETE FROM contacts; DELETE FROM blobs;");
  }
}

TEST_F(IngestTest, ABatchIsFiledAsItsMessagesOneAfterTheOther) {
  std::vector<ingest::IngestInput> inputs;
  for (const Mail& m : std::vector<Mail>{
           {.id = "<p1@x>", .day = 1},
           // Answers the first message of the same batch under another subject: the thread decides.
           {.subject = "Something else", .id = "<p2@x>", .in_reply_to = "<p1@x>", .day = 2},
           // The first one again, the Message-ID in other letter case: known by now.
           {.id = "<P1@X>", .day = 1},
           {.from = "bob@example.org", .subject = "Other", .id = "<q1@x>", .day = 3},
       }) {
    inputs.push_back(input_for(eml(m)));
  }
  auto results = ingest::ingest_batch(ms.store(), ms.blobs(), inputs);
  ASSERT_EQ(results.size(), inputs.size());
  for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_TRUE(results[0]->inserted);
  EXPECT_TRUE(results[1]->inserted);
  EXPECT_EQ(results[1]->chat_id, results[0]->chat_id);
  EXPECT_FALSE(results[2]->inserted);
  EXPECT_EQ(results[2]->message_id, results[0]->message_id);
  EXPECT_TRUE(results[3]->inserted);
  EXPECT_NE(results[3]->chat_id, results[0]->chat_id);

  // Four inputs, three rows: the repeated <P1@X> is recognized although its first copy came in the
  // same batch.
  EXPECT_EQ(count("messages"), 3);
  EXPECT_EQ(count("chats"), 2);
  EXPECT_EQ(count("blobs"), 3);
  EXPECT_EQ(count("messages_fts"), 3);
  const std::string chat = std::to_string(results[0]->chat_id);
  // The chat holds p1 and p2, both unread. The repeated message must not raise either counter.
  EXPECT_EQ(ms.query_int("SELECT message_count = 2 AND unread_count = 2 FROM chats WHERE id = " + chat), 1);
  // Anna sent p1 and p2, and the user is the recipient of p1, p2 and q1. The repeated message does
  // not count for either contact.
  EXPECT_EQ(ms.query_int("SELECT msg_count FROM contacts WHERE email = 'anna@example.org'"), 2);
  EXPECT_EQ(ms.query_int("SELECT msg_count FROM contacts WHERE email = 'me@example.org'"), 3);
}

TEST_F(IngestTest, AFailingMessageOfABatchFailsAloneAndLeavesNothingBehind) {
  const ingest::IngestInput good = input_for(eml({.id = "<good@x>"}));
  ingest::IngestInput broken = input_for(eml({.from = "broken@example.org", .subject = "Broken", .id = "<broken@x>"}));
  broken.message.attachments = {{.filename = "a.bin", .content_type = "application/octet-stream", .data = "zz",
                                 .content_id = std::nullopt}};
  const ingest::IngestInput other = input_for(eml({.from = "carol@example.org", .id = "<other@x>"}));
  const std::string raw_name = util::sha256_hex(broken.raw);
  // Blobs lie two folders deep, named by the first four hex digits of the hash: a name starting
  // ab12 belongs in blobs/ab/12.
  const std::filesystem::path blocked = ms.dir() / "blobs" / raw_name.substr(0, 2) / raw_name.substr(2, 2);

  struct Fault {
    const char* what;
    std::string sql;  // set up before the batch, dropped after
    bool blob_folder_blocked = false;
  };
  for (const Fault& fault : std::vector<Fault>{
           {"a row refused inside the transaction",
            "CREATE TEMP TRIGGER fail AFTER INSERT ON attachments BEGIN SELECT RAISE(ABORT, 'injected'); END"},
           {"its raw message cannot be written to a blob file", "", true},
           // Counters are saved at the end of the batch: the whole transaction fails, and each
           // message is stored on its own instead.
           {"the counters of its chat cannot be saved",
            "CREATE TEMP TRIGGER fail BEFORE UPDATE OF message_count ON chats WHEN OLD.peer_key = 'broken@example.org' "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END"},
       }) {
    if (!fault.sql.empty()) ms.exec(fault.sql);
    if (fault.blob_folder_blocked) {
      // An earlier round stored this message, and its file is still on disk since just the tables
      // were emptied. The folder is removed and a plain file put in its place, so the blob's
      // folder cannot be created.
      std::filesystem::remove_all(blocked);
      std::filesystem::create_directories(blocked.parent_path());
      testing::write_file(blocked, "not a folder");
    }
    // The list copies the inputs, so the second run below starts from the same messages. The
    // broken one is in the middle, with a good one on either side.
    auto results = ingest::ingest_batch(ms.store(), ms.blobs(), std::vector<ingest::IngestInput>{good, broken, other});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].ok() && results[0]->inserted) << fault.what;
    EXPECT_FALSE(results[1].ok()) << fault.what;
    EXPECT_TRUE(results[2].ok() && results[2]->inserted) << fault.what;
    EXPECT_EQ(count("messages"), 2) << fault.what;
    EXPECT_EQ(count("chats"), 2) << fault.what;
    EXPECT_EQ(count("messages_fts"), 2) << fault.what;
    // The raw texts of the two good messages. Nothing of the broken one is recorded, whichever
    // step failed.
    EXPECT_EQ(count("blobs"), 2) << fault.what;
    EXPECT_EQ(count("attachments"), 0) << fault.what;
    EXPECT_EQ(ms.query_int("SELECT count(*) FROM contacts WHERE email = 'broken@example.org'"), 0) << fault.what;
    // Each good message counts once. In the last case the batch is undone and its messages stored
    // again one by one, which must not count them twice.
    EXPECT_EQ(ms.query_int("SELECT sum(message_count) FROM chats"), 2) << fault.what;

    if (!fault.sql.empty()) ms.exec("DROP TRIGGER fail");
    if (fault.blob_folder_blocked) std::filesystem::remove(blocked);
    // With the fault gone the whole batch is sent again: the good messages are now known, and the
    // broken one is new because its failure left no row.
    auto again = ingest::ingest_batch(ms.store(), ms.blobs(), std::vector<ingest::IngestInput>{good, broken, other});
    ASSERT_TRUE(again[1].ok()) << fault.what << ": " << again[1].error().full_text();
    EXPECT_TRUE(again[1]->inserted);
    EXPECT_FALSE(again[0]->inserted);
    EXPECT_EQ(count("chats"), 3);
    EXPECT_EQ(count("attachments"), 1);
    ms.exec("DELETE FROM messages_fts; DELETE FROM messages; DELETE FROM chats; DELETE FROM contacts; DELETE FROM blobs;");
  }
}

TEST_F(IngestTest, AKnownMessageWithoutAChatWhoseUpdateFailsLeavesNoChat) {
  const Mail mail{.from = "lost@example.org", .id = "<k@x>"};
  ingest::IngestResult first = ingest(mail);
  // Leaves a message that is known but belongs to no chat, so the next ingest has to make a chat
  // and then point the row at it.
  ms.exec("UPDATE messages SET chat_id = NULL; DELETE FROM chats");
  // Lets the new chat be inserted and fails the update that follows. The chat must be undone with
  // it, or an empty one would stay behind.
  ms.exec("CREATE TEMP TRIGGER fail BEFORE UPDATE ON messages BEGIN SELECT RAISE(ABORT, 'injected'); END");
  auto failed = ingest::ingest_message(ms.store(), ms.blobs(), input_for(eml(mail)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(count("chats"), 0);

  ms.exec("DROP TRIGGER fail");
  ingest::IngestResult again = ingest(mail);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.message_id, first.message_id);
  EXPECT_EQ(count("chats"), 1);
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats"), 1);
}

TEST_F(IngestTest, ABatchIsVisibleOnlyOnceItsBlobFilesAreWhole) {
  // The blob files are written beside the rows: another connection that sees a row must find its
  // files whole. A large attachment keeps the writer busy long after the rows are ready.
  const std::size_t big = 48u << 20;
  std::vector<ingest::IngestInput> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(input_for(eml({.subject = "Batch", .id = "<b" + std::to_string(i) + "@x>"})));
  // Just the second message has an attachment, so the reader's join below can return that message
  // alone.
  inputs[1].message.attachments.push_back(
      {.filename = "big.bin", .content_type = "application/octet-stream", .data = std::string(big, 'z')});
  std::atomic<bool> done = false;
  std::vector<std::string> seen_too_early;
  // Watches through a connection of its own, so it sees what is committed and not what the batch
  // still has pending. A failed ASSERT in here ends the lambda, not the test.
  std::thread reader([&] {
    db::OpenOptions options;
    options.key = testing::kTestKey;
    auto conn = db::Connection::open(ms.dir() / kDatabaseFileName, options);
    ASSERT_TRUE(conn.ok()) << conn.error().full_text();
    for (bool last = false; !last;) {
      // Read before the query, so one more look is taken after the batch has finished. Reading it
      // afterwards could end the loop without seeing the rows of a fast batch.
      last = done.load();
      auto rows = conn->prepare("SELECT m.raw_hash, a.blob_hash FROM messages m JOIN attachments a ON a.message_id = m.id");
      ASSERT_TRUE(rows.ok()) << rows.error().full_text();
      // No row yet: continue goes back to the loop's condition, which ends the loop if this was
      // the last look.
      if (!rows->step().value_or(false)) continue;
      for (const std::string name : {rows->column_text(0), rows->column_text(1)}) {
        if (!std::filesystem::exists(ms.blobs().path_of(name))) seen_too_early.push_back(name);
      }
      std::error_code missing;
      // The file is 28 bytes longer than its content, so 50,331,676 bytes here. If it is missing,
      // file_size returns the largest value instead of throwing, and that counts as a mismatch
      // too.
      if (std::filesystem::file_size(ms.blobs().path_of(rows->column_text(1)), missing) != big + 28)
        seen_too_early.push_back("the attachment's file, missing or partial");
      break;
    }
  });
  auto results = ingest::ingest_batch(ms.store(), ms.blobs(), inputs);
  done = true;
  // The reader fills seen_too_early without a lock, so the vector is read only after the join.
  reader.join();
  for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error().full_text();
  // The streamed part runs on failure alone, when the vector has a first element to show.
  EXPECT_TRUE(seen_too_early.empty()) << seen_too_early.front();
  EXPECT_EQ(count("messages"), 3);
}

TEST_F(IngestTest, ConcurrentIngestsIntoOneNewChat) {
  std::vector<ingest::IngestInput> inputs;
  for (int i = 0; i < 8; ++i) inputs.push_back(input_for(eml({.from = "racer@example.org", .subject = "Race",
                                                               .id = "<race" + std::to_string(i) + "@x>"})));
  // One slot per thread, made before the threads start. Each thread writes its own slot and the
  // vector does not grow, so no lock is needed; a slot left empty marks a failed ingest.
  std::vector<std::optional<ingest::IngestResult>> results(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The index is captured by value, because the loop changes it while the thread runs.
    threads.emplace_back([&, i] {
      auto r = ingest::ingest_message(ms.store(), ms.blobs(), inputs[i]);
      if (r.ok()) results[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->chat_id, results[0]->chat_id);
  }
  EXPECT_EQ(count("chats"), 1);
  // Eight messages counted in one chat: no thread made a second chat, and no increment was lost to
  // another.
  EXPECT_EQ(ms.query_int("SELECT message_count FROM chats"), 8);

  // The ingest's own chat insert takes the chat another ingest made after the lookup.
  ingest::NewMessageRow row;
  // A row filled in by hand, as an ingest would have it that found no chat at lookup and means to
  // create one.
  row.account_id = account;
  row.date = "2024-01-01T00:00:00Z";
  // Any 64 characters will do for this check: the length of a SHA-256 in hex.
  row.raw_hash = std::string(64, 'a');
  row.dedup_key = "mid:<late@x>";
  row.references_json = row.to_json = row.cc_json = row.bcc_json = row.reply_to_json = "[]";
  // The same account, correspondent and subject key as the chat the threads made, so creating it
  // again would clash or duplicate it.
  row.new_chat = {.account_id = account, .date = row.date, .peer_key = "racer@example.org", .subject_key = "race",
                  .title = "t", .subtitle = "", .peer_email = std::nullopt};
  auto inserted = ingest::insert_message(ms.store(), row, {}, {});
  ASSERT_TRUE(inserted.ok()) << inserted.error().full_text();
  // The second part of the returned pair is the chat id, which has to be that of the existing
  // chat.
  EXPECT_EQ(inserted->second, results[0]->chat_id);
}

}  // namespace
}  // namespace wrenpost::store
