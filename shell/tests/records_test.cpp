// The interface's records: every output record written in its exact key order with nulls for
// absent values, and the input records read by their rules.
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/answers.h"
#include "commands/arg_reader.h"
#include "records/account_records.h"
#include "records/mail_records.h"
#include "records/system_records.h"

namespace wrenpost::shell::records {
namespace {

using ::testing::HasSubstr;

// Checks the JSON that the shell writes and reads for its records, without a shell or a store.
// written() runs one record writer over a value, and most results are compared as whole strings,
// so key order, nulls and escaping all count. json() parses a literal for the input readers, whose
// tables pair each input with a piece of the expected error. The readers hand back a result that
// holds a value or an error, while ArgReader, used by the settings tests at the end, throws
// InvalidArgument.
template <typename T, typename Write>
std::string written(const T& value, Write write) {
  Writer w;
  write(w, value);
  return w.take();
}

// The literals have to be valid JSON: the tables are about wrong shapes and values, not about
// parse errors.
JsonValue json(std::string_view text) { return api::json::parse_document(text).value(); }

// The two ends of the id range. Neither these nor their neighbours survive a trip through a
// double, so an exact match shows that ids are written as integers.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(OutputRecords, AccountFullAndEmpty) {
  api::AccountDto a;
  a.id = kMax;
  a.display_name = "Работа";
  a.email = "me@example.org";
  a.from_name = "Я \"в кавычках\"";
  a.provider = "custom";
  a.imap_host = "imap.example.org";
  // 65535 and 0 are the ends of the 16-bit port range, and the unread count of -1 below shows that
  // a signed number keeps its sign.
  a.imap_port = 65535;
  a.smtp_host = "smtp.example.org";
  a.smtp_port = 0;
  a.last_sync_at = "2026-01-02T03:04:05Z";
  a.sync_state = api::SyncState::error;
  a.unread_count = -1;
  // lastError was not set and is written as null even though the state is "error"; the writer does
  // not derive one field from the other.
  EXPECT_EQ(written(a, write_account),
            R"({"id":9223372036854775807,"displayName":"Работа","email":"me@example.org",)"
            R"("fromName":"Я \"в кавычках\"","provider":"custom","imapHost":"imap.example.org","imapPort":65535,)"
            R"("smtpHost":"smtp.example.org","smtpPort":0,"lastSyncAt":"2026-01-02T03:04:05Z","lastError":null,)"
            R"("syncState":"error","unreadCount":-1})");
}

TEST(OutputRecords, MailProvider) {
  // Filled by position, so the values depend on the order of the fields in the struct, as in the
  // other records built with braces here.
  api::MailProviderDto p{"gmail", "Gmail", {"gmail.com", "googlemail.com"}, "imap.gmail.com", 993,
                         "smtp.gmail.com", 465, "пароль приложения", "https://example.org/help"};
  EXPECT_EQ(written(p, write_mail_provider),
            R"({"id":"gmail","name":"Gmail","domains":["gmail.com","googlemail.com"],"imapHost":"imap.gmail.com",)"
            R"("imapPort":993,"smtpHost":"smtp.gmail.com","smtpPort":465,"passwordHint":"пароль приложения",)"
            R"("docsUrl":"https://example.org/help"})");
  // An empty list is written as [] and not as null, so a client can loop over it without a check.
  EXPECT_THAT(written(api::MailProviderDto{}, write_mail_provider), HasSubstr(R"("domains":[])"));
}

TEST(OutputRecords, ChatWithNullsAndNegativeIds) {
  api::ChatDto c;
  c.id = -5;
  c.account_id = kMin;
  c.title = "Группа";
  c.is_group = true;
  c.unread_count = 3;
  c.is_archived = true;
  // This is 2 to the power of 32, one more than an unsigned 32-bit number holds, so a narrower
  // count would come out as 0.
  c.message_count = 4294967296;
  // The unset fields show both kinds of absence: subtitle is a plain string and becomes "", while
  // peerEmail is optional and becomes null.
  EXPECT_EQ(written(c, write_chat),
            R"({"id":-5,"accountId":-9223372036854775808,"title":"Группа","subtitle":"","peerEmail":null,)"
            R"("isGroup":true,"unreadCount":3,"isPinned":false,"isMuted":false,"isArchived":true,)"
            R"("lastMessageAt":null,"lastMessagePreview":null,"lastMessageFromMe":false,"subjectKey":null,)"
            R"("messageCount":4294967296,"hasAttachments":false})");
}

TEST(OutputRecords, MessageWithAttachmentAndHiddenParts) {
  api::MessageDto m;
  m.id = 7;
  m.chat_id = 3;
  m.account_id = 1;
  m.from_me = true;
  m.from_name = "A";
  m.from_email = "a@x";
  // A recipient without a name keeps the "name" key with null; the key is not dropped.
  m.to = {{std::nullopt, "b@x"}};
  m.cc = {{"C", "c@x"}};
  m.subject = "s";
  m.date = "d";
  m.text = "line\nnext";
  // The three parts are signature, quote and the number of noise pieces removed. A missing quote
  // is null, and the line break in the signature has to come out escaped.
  m.hidden = api::HiddenParts{"--\nsig", std::nullopt, 2};
  api::AttachmentDto a;
  a.id = 9;
  a.message_id = 7;
  a.filename = "f.png";
  a.content_type = "image/png";
  a.size_bytes = 10;
  a.is_inline = true;
  a.content_id = "cid1";
  a.is_image = true;
  m.attachments = {a};
  m.has_html = true;
  m.references = {"<r1>", "<r2>"};
  m.size_bytes = 123;
  // html is null although hasHtml is true: the flag is written on its own and does not depend on
  // the body being present in the record.
  EXPECT_EQ(written(m, write_message),
            R"({"id":7,"chatId":3,"accountId":1,"fromMe":true,"fromName":"A","fromEmail":"a@x",)"
            R"("to":[{"name":null,"email":"b@x"}],"cc":[{"name":"C","email":"c@x"}],"bcc":[],"subject":"s",)"
            R"("date":"d","text":"line\nnext","html":null,)"
            R"("hidden":{"signature":"--\nsig","quote":null,"noiseRemoved":2},)"
            R"("attachments":[{"id":9,"messageId":7,"filename":"f.png","contentType":"image/png","sizeBytes":10,)"
            R"("isDownloaded":false,"isInline":true,"contentId":"cid1","isImage":true}],)"
            R"("isRead":false,"isDraft":false,"isOutgoingPending":false,"hasHtml":true,"messageIdHeader":null,)"
            R"("inReplyTo":null,"references":["<r1>","<r2>"],"sizeBytes":123})");
}

TEST(OutputRecords, InvalidUtf8FromMailIsReplacedNotFatal) {
  api::MessageDto m;
  // 0xC3 opens a two-byte sequence, but 0x28 is "(" and cannot continue it. Only the first byte is
  // replaced, by U+FFFD (EF BF BD), and the bracket stays.
  m.subject = "bad \xC3\x28 byte";
  // 0xFF cannot occur in UTF-8 at all, so the whole text becomes one replacement character.
  m.text = "\xFF";
  std::string out = written(m, write_message);
  EXPECT_THAT(out, HasSubstr("\"subject\":\"bad \xEF\xBF\xBD( byte\""));
  EXPECT_THAT(out, HasSubstr("\"text\":\"\xEF\xBF\xBD\""));
  // The answer as a whole must still parse, or one damaged letter would make a full list
  // unreadable to the client.
  EXPECT_TRUE(api::json::parse_document(out).ok());
}

// A list answer is sized from its first element: lists whose later elements are longer or much
// shorter than the first, or whose first is over the size cap, must come out whole all the same.
TEST(OutputRecords, ListAnswerWhateverTheLengthsOfItsElements) {
  // Ten bytes over the cap by the name alone, so the first element is larger than the most that is
  // reserved per element.
  const std::string long_name(kMaxListReserve + 10, 'x');
  const struct {
    const char* what;
    std::vector<std::string> names;
  } cases[] = {
      {"empty", {}},
      {"one", {"a"}},
      {"longer after the first", {"a", std::string(300, 'b'), std::string(5000, 'c'), "d"}},
      {"shorter after the first", {std::string(5000, 'c'), "a", "b"}},
      {"first over the cap", {long_name, "a"}},
  };
  for (const auto& c : cases) {
    std::vector<api::Address> list;
    // The expected text is put together by plain appending, so it shares none of the size estimate
    // being tested.
    std::string expected = "[";
    for (const auto& name : c.names) {
      list.push_back({name, "e@x"});
      // At the first element the text is just "[", size 1, and gets no comma; from the second on
      // it is longer and does.
      if (expected.size() > 1) expected += ',';
      // The names hold only plain letters, so they can be pasted in without escaping.
      expected += R"({"name":")" + name + R"(","email":"e@x"})";
    }
    expected += ']';
    EXPECT_EQ(list_answer(list, write_address), expected) << c.what;
  }
}

TEST(OutputRecords, RawDraftSearchHit) {
  // The line breaks in the raw text must come out as \r\n escapes, since a JSON string cannot hold
  // them as they are.
  EXPECT_EQ(written(api::RawMessage{"Subject: x", "Subject: x\r\n\r\nbody", std::nullopt}, write_raw_message),
            R"({"headers":"Subject: x","raw":"Subject: x\r\n\r\nbody","messageId":null})");
  api::DraftDto d;
  d.id = 2;
  d.account_id = 1;
  // chat_id is left unset, so the draft shows a null next to a filled inReplyTo, and the lists
  // that were not filled come out as [].
  d.in_reply_to = "<p>";
  d.subject = "Re";
  d.body_text = "t";
  d.bcc = {{"B", "b@x"}};
  d.updated_at = "u";
  EXPECT_EQ(written(d, write_draft),
            R"({"id":2,"accountId":1,"chatId":null,"inReplyTo":"<p>","references":[],"subject":"Re",)"
            R"("bodyText":"t","to":[],"cc":[],"bcc":[{"name":"B","email":"b@x"}],"updatedAt":"u"})");
  // The markup and the ellipsis in the snippet go out unchanged; the writer does not escape HTML.
  api::SearchHitDto h{5, std::nullopt, "", "subj", "a <b>hit</b>…", "d", "F"};
  EXPECT_EQ(written(h, write_search_hit),
            R"({"messageId":5,"chatId":null,"chatTitle":"","subject":"subj","snippet":"a <b>hit</b>…",)"
            R"("date":"d","fromName":"F"})");
}

TEST(OutputRecords, StatsProvidersProgressTestAndSignIn) {
  // The largest unsigned 64-bit value: if the size went through a signed type it would be written
  // as -1.
  EXPECT_EQ(written(api::StorageStats{18446744073709551615ull, 1, 2, 3, 4}, write_storage_stats),
            R"({"dbBytes":18446744073709551615,"messages":1,"chats":2,"attachments":3,"contacts":4})");
  EXPECT_EQ(written(api::AiProviderDto{"x", "X", "https://x", "m", true, "n"}, write_ai_provider),
            R"({"id":"x","name":"X","baseUrl":"https://x","defaultModel":"m","requiresKey":true,"note":"n"})");
  // The state is not set here, so "syncing" in the answer is what a fresh progress record starts
  // with.
  api::SyncProgress p;
  p.account_id = -1;
  p.phase = "folder:INBOX";
  p.done = 5;
  p.message = "сбой";
  EXPECT_EQ(written(p, write_sync_progress),
            R"({"accountId":-1,"state":"syncing","phase":"folder:INBOX","done":5,"total":0,"message":"сбой"})");
  // A failed SMTP test next to a good IMAP one: each half has its own flag and error, and an error
  // that was not set is null.
  api::ConnectionTestResult t;
  t.imap_ok = true;
  t.smtp_error = "нет связи";
  EXPECT_EQ(written(t, write_connection_test),
            R"({"imapOk":true,"imapError":null,"smtpOk":false,"smtpError":"нет связи"})");
  api::OAuthToken token;
  token.access_token = "at";
  // The refresh token must not leave the shell: the writer turns it into hasRefreshToken, and "rt"
  // appears nowhere in the expected text.
  token.refresh_token = "rt";
  token.expires_at = 1700000000;
  EXPECT_EQ(written(token, write_authorize_result),
            R"({"accessToken":"at","expiresAt":1700000000,"hasRefreshToken":true,"scope":null})");
}

TEST(OutputRecords, SettingsDefaults) {
  // Pins each default by value. Settings read from a partial object are filled from these same
  // defaults, so a change here also changes what an absent key means.
  EXPECT_EQ(written(api::Settings::defaults(), write_settings),
            R"({"theme":"system","locale":"ru","pollIntervalSecs":60,"initialSyncLimit":2000,"syncSent":true,)"
            R"("syncDrafts":true,"notifications":true,"notifyOnlyInbox":true,"autostart":false,"closeToTray":true,)"
            R"("loadRemoteImages":false,"viewMode":"chat","chatListWidth":320,"infoPanelWidth":320,)"
            R"("infoPanelOpen":false,"ai":{"enabled":false,"consentGiven":false,"provider":"deepseek",)"
            R"("baseUrl":"https://api.deepseek.com/v1","model":"deepseek-chat","hasApiKey":false,"maxContextChars":24000},)"
            R"("density":"compact","googleClientId":null,"googleClientSecret":null})");
}

// Reader rows: the input, and the text the error must hold (empty: it reads).
struct ReadCase {
  const char* input;
  const char* error;
};

TEST(ServerConfigReader, Table) {
  // Unknown keys are ignored, and when several are missing the first in field order is named, so a
  // lone "security" reports `host`. The port must be an integer from 0 to 65535: 70000, -1 and
  // also 993.0 are refused. Security names are matched by exact case, and an empty user name is
  // allowed.
  for (auto c : {ReadCase{R"({"host":"h","port":993,"security":"tls","username":"u","extra":1})", ""},
                 ReadCase{R"({"host":"h","port":65535,"security":"plain","username":""})", ""},
                 ReadCase{R"({"port":993,"security":"tls","username":"u"})", "missing field `host`"},
                 ReadCase{R"({"security":"tls"})", "missing field `host`"},
                 ReadCase{R"({"host":"h","port":70000,"security":"tls","username":"u"})", "port"},
                 ReadCase{R"({"host":"h","port":-1,"security":"tls","username":"u"})", "port"},
                 ReadCase{R"({"host":"h","port":993.0,"security":"tls","username":"u"})", "port"},
                 ReadCase{R"({"host":"h","port":993,"security":"TLS","username":"u"})", "`tls`, `starttls`, `plain`"},
                 ReadCase{R"({"host":"h","port":993,"security":null,"username":"u"})", "security"},
                 ReadCase{R"("tls")", "struct ServerConfig"}}) {
    auto r = read_server_config(json(c.input));
    // An empty error text starts with the terminating zero, so this is false for the rows that
    // must read.
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_THAT(r.error().display(), HasSubstr(c.error)) << c.input;
    } else {
      EXPECT_TRUE(r.ok()) << c.input << ": " << r.error().display();
    }
  }
}

TEST(AccountConfigReader, ReadsNestedServersAndNamesTheFirstMissingKey) {
  auto ok = read_account_config(json(R"({"displayName":"D","email":"e@x","fromName":"F","provider":"custom",
      "imap":{"host":"i","port":993,"security":"tls","username":"u"},
      "smtp":{"host":"s","port":587,"security":"starttls","username":"u"}})"));
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  EXPECT_EQ(ok->smtp.security, api::Security::starttls);
  EXPECT_EQ(ok->imap.host, "i");
  // Only fromName is present, so displayName, email and others are missing; the error names
  // displayName, the first of them.
  auto missing = read_account_config(json(R"({"fromName":"F"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().display(), HasSubstr("`displayName`"));
  // Both servers are wrong here, but imap is read first and its "ssl" ends the reading before the
  // empty smtp is reached.
  auto bad_server = read_account_config(json(R"({"displayName":"D","email":"e","fromName":"F","provider":"p",
      "imap":{"host":"i","port":993,"security":"ssl","username":"u"},"smtp":{}})"));
  ASSERT_FALSE(bad_server.ok());
  EXPECT_THAT(bad_server.error().display(), HasSubstr("security"));
}

TEST(DraftInputReader, Table) {
  // The first row leaves out chatId and inReplyTo, which may be absent, while the lists may be
  // empty but not missing: without cc the draft is refused. A recipient needs an email but no
  // name. An id of 1.5 and a number among the references are refused, as is a document that is not
  // an object.
  for (auto c : {ReadCase{R"({"accountId":1,)" "\"references\":[],\"subject\":\"s\",\"bodyText\":\"b\",\"to\":[],\"cc\":[],\"bcc\":[]}", ""},
                 ReadCase{R"({"accountId":1,"chatId":null,"inReplyTo":null,"references":["<r>"],"subject":"s","bodyText":"b","to":[{"email":"a"}],"cc":[],"bcc":[]})", ""},
                 ReadCase{R"({"accountId":1,"references":[],"subject":"s","bodyText":"b","to":[],"bcc":[]})", "missing field `cc`"},
                 ReadCase{R"({"accountId":1,"references":[],"subject":"s","bodyText":"b","to":[{"name":"A"}],"cc":[],"bcc":[]})", "missing field `email`"},
                 ReadCase{R"({"accountId":1.5,"references":[],"subject":"s","bodyText":"b","to":[],"cc":[],"bcc":[]})", "accountId"},
                 ReadCase{R"({"accountId":1,"references":[1],"subject":"s","bodyText":"b","to":[],"cc":[],"bcc":[]})", "references"},
                 ReadCase{R"(null)", "struct DraftInput"},
                 ReadCase{R"([])", "struct DraftInput"}}) {
    auto r = read_draft_input(json(c.input));
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_THAT(r.error().display(), HasSubstr(c.error)) << c.input;
    } else {
      EXPECT_TRUE(r.ok()) << c.input << ": " << r.error().display();
    }
  }
}

TEST(DraftInputReader, NullAndAbsentOptionalsAreNone) {
  // Covers both ways of giving nothing: chatId and the recipient's name are null, and inReplyTo is
  // not there at all.
  auto d = read_draft_input(json(R"({"accountId":-3,"chatId":null,"references":[],"subject":"s","bodyText":"b",
      "to":[{"email":"a","name":null}],"cc":[],"bcc":[]})"));
  ASSERT_TRUE(d.ok());
  // The reader takes a negative id as it stands; whether such an account exists is not its
  // concern.
  EXPECT_EQ(d->account_id, -3);
  EXPECT_FALSE(d->chat_id);
  EXPECT_FALSE(d->in_reply_to);
  EXPECT_FALSE(d->to[0].name);
}

TEST(OutgoingMailReader, OnlyToAndBrokenAttachmentsFail) {
  // A document without "to", and even one that is not an object, is treated as if "to" were null,
  // hence the same error in the first four rows. Other keys of the wrong type do not stop the
  // reading. Attachments are the exception: null means none, but a string or an element without
  // its content type is refused, so that a file cannot go missing unnoticed.
  for (auto c : {ReadCase{R"({})", "null, expected a sequence"},
                 ReadCase{R"(null)", "null, expected a sequence"},
                 ReadCase{R"("text")", "null, expected a sequence"},
                 ReadCase{R"({"to":null})", "null, expected a sequence"},
                 ReadCase{R"({"to":"a@x"})", "expected a sequence"},
                 ReadCase{R"({"to":[{"name":"A"}]})", "missing field `email`"},
                 ReadCase{R"({"to":[]})", ""},
                 ReadCase{R"({"to":[],"cc":null,"replyTo":"x","bcc":[{"name":1}],"subject":5,"references":{}})", ""},
                 ReadCase{R"({"to":[],"attachments":null})", ""},
                 ReadCase{R"({"to":[],"attachments":[{"filename":"f","dataBase64":"AA=="}]})", "missing field `contentType`"},
                 ReadCase{R"({"to":[],"attachments":"x"})", "attachments"}}) {
    auto r = read_outgoing_mail(json(c.input));
    if (*c.error) {
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_THAT(r.error().display(), HasSubstr(c.error)) << c.input;
    } else {
      EXPECT_TRUE(r.ok()) << c.input << ": " << r.error().display();
    }
  }
}

TEST(OutgoingMailReader, FaultyKeysFallBackToTheirDefaults) {
  // One bad element drops the whole list, not just itself: "references" holds a good "<a>" and a
  // number and reads as empty, and the bcc entry without an email empties bcc. Wrong scalars fall
  // back one by one, so fromName 7 becomes "" while fromEmail beside it is kept.
  auto r = read_outgoing_mail(json(R"({"to":[{"email":"b@x"}],"cc":null,"replyTo":"x","bcc":[{"name":"B"}],
      "fromName":7,"fromEmail":"me@x","subject":null,"messageId":5,"inReplyTo":"<p>","references":["<a>",1],
      "bodyText":"hi","bodyHtml":false,
      "attachments":[{"filename":"f.txt","contentType":"text/plain","dataBase64":"aGk="}]})"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& m = r->mail;
  EXPECT_EQ(m.to.size(), 1u);
  EXPECT_TRUE(m.cc.empty());
  EXPECT_TRUE(m.bcc.empty());
  EXPECT_TRUE(m.reply_to.empty());
  EXPECT_TRUE(m.references.empty());
  EXPECT_EQ(m.from_name, "");
  EXPECT_EQ(m.from_email, "me@x");
  EXPECT_EQ(m.subject, "");
  // A number is not turned into text: messageId 5 reads as absent, the same as a missing key.
  EXPECT_FALSE(m.message_id);
  EXPECT_EQ(m.in_reply_to, "<p>");
  EXPECT_EQ(m.body_text, "hi");
  EXPECT_FALSE(m.body_html);
  ASSERT_EQ(r->attachments.size(), 1u);
  // The reader passes the data on still encoded, so nothing here says whether it is valid base64.
  EXPECT_EQ(r->attachments[0].data_base64, "aGk=");
}

}  // namespace
}  // namespace wrenpost::shell::records

namespace wrenpost::shell {
namespace {

// Reads the settings the way the save_settings command gets them, nested under a key of the
// arguments. The parsed document is a named local so that it outlives the ArgReader, and the
// settings are returned by value.
api::Settings settings_argument(std::string_view args) {
  const auto document = api::json::parse_document(args).value();
  return ArgReader("save_settings", document).settings("settings");
}

TEST(SettingsArgument, AbsentKeysTakeTheDefaultsAndTheAiObjectMerges) {
  EXPECT_EQ(settings_argument(R"({"settings":{}})"), api::Settings::defaults());
  api::Settings dark = api::Settings::defaults();
  dark.theme = api::Theme::dark;
  // An unknown key is skipped without an error, so the result differs from the defaults by the
  // theme alone.
  EXPECT_EQ(settings_argument(R"({"settings":{"theme":"dark","colour":"red"}})"), dark);
  api::Settings ai = api::Settings::defaults();
  ai.ai.enabled = true;
  // The ai object is merged key by key: enabled changes, while provider, model and the rest of it
  // keep their defaults.
  EXPECT_EQ(settings_argument(R"({"settings":{"ai":{"enabled":true}}})"), ai);
  EXPECT_EQ(settings_argument(R"({"settings":{"googleClientId":null}})"), api::Settings::defaults());
}

TEST(SettingsArgument, AFaultyKeyRefusesTheWholeRecord) {
  // Stricter than the reader for outgoing mail, where a wrong value falls back to its default.
  // Null does not stand for absence here unless the field is optional: notifications null is
  // refused, while googleClientId null is accepted above. A fault inside the nested ai object
  // refuses the whole record too.
  for (std::string_view args : {R"({"settings":{"pollIntervalSecs":-5}})", R"({"settings":{"notifications":null}})",
                                R"({"settings":{"density":"wide"}})", R"({"settings":{"theme":"auto"}})",
                                R"({"settings":{"ai":{"maxContextChars":1.5}}})", R"({"settings":[]})"})
    EXPECT_THROW(settings_argument(args), InvalidArgument) << args;
}

}  // namespace
}  // namespace wrenpost::shell
