// Sending through the command door to the test SMTP server: attachment limits and their order of
// errors, Message-IDs, the stored copy joining its chat with Bcc kept while the wire copy drops it,
// the secret's kind, and a letter that went out but could not be stored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/mail_fixture.h"
#include "support/mail_peers.h"
#include "support/shell_harness.h"
#include "support/smtp_env.h"
#include "util/encoding.h"

namespace wrenpost::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using nlohmann::json;
using testing::ShellHarness;

// Registering during static initialisation puts the environment in place before main runs the
// tests. gtest takes ownership of the object, so it must not be deleted here; the variable exists
// only to make the call happen.
static auto* const kSmtp = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::SmtpEnvironment);

// The time allowed for every send_mail call below, some of which carry tens of mebibytes of
// Base64.
constexpr auto kLong = std::chrono::seconds(120);
constexpr std::size_t MiB = 1024 * 1024;

// The smallest letter the tests send with success: cc, bcc, references, messageId and attachments
// are left out, and each test adds what it needs.
json letter_to(const std::string& to) {
  return {{"fromName", "Алиса"}, {"fromEmail", "alice@example.test"}, {"to", {{{"name", nullptr}, {"email", to}}}},
          {"subject", "Привет"}, {"bodyText", "Текст"}};
}

json attachment(const std::string& name, std::string base64) {
  return {{"filename", name}, {"contentType", "application/octet-stream"}, {"dataBase64", std::move(base64)}};
}

// Base64 of `bytes` zero bytes ("A" groups, padded as the length needs).
std::string zeros_base64(std::size_t bytes) { return util::base64_encode(std::string(bytes, '\0')); }

// The letter is inserted as ready JSON; the doubled braces are how fmt writes a single one.
std::string send_args(std::int64_t account, const json& mail) {
  return fmt::format(R"({{"accountId":{},"mail":{}}})", account, mail.dump());
}

// The captured message whose Message-ID header is `id`.
std::optional<testing::CapturedMail> captured_with(const std::string& id) {
  // The ids passed in include their angle brackets, so one id cannot match as the beginning of a
  // longer one.
  for (auto& mail : testing::captured_mail())
    if (mail.eml.find("Message-ID: " + id) != std::string::npos) return mail;
  return std::nullopt;
}

class SendMail : public ::testing::Test {
 protected:
  void SetUp() override { alice_ = testing::stored_account(h_, "alice", "alice-pass"); }

  // An account whose SMTP server never answers: a letter that reaches it passed every check before.
  std::int64_t unreachable_account() {
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails. An
    // answer starting with "SMTP не принял письмо" thus shows that the attachments were accepted
    // and sending began.
    api::AccountConfig config{"nowhere", "nowhere@example.test", "", "custom", testing::test_imap("nowhere"),
                              {"127.0.0.1", 1, api::Security::plain, "nowhere"}};
    auto id = h_.core().create_account(config);
    EXPECT_TRUE(h_.core().set_secret(*id, "smtp", "x"));
    return *id;
  }

  ShellHarness h_{testing::trust_test_servers};
  std::int64_t alice_ = 0;
};

TEST_F(SendMail, AttachmentLimitsAndTheOrderOfTheirErrors) {
  const std::int64_t nowhere = unreachable_account();
  // 37,748,736 characters are 9,437,184 groups of four, each giving three bytes: 28,311,552 bytes
  // or 27 MiB. The length check on the text therefore lets through a file that the 25 MiB check on
  // the decoded bytes refuses.
  const std::string at_base64_limit(37'748'736, 'A');
  const std::string over_base64_limit(37'748'737, 'A');
  struct Case {
    const char* what;
    std::int64_t account;
    std::vector<json> attachments;
    std::string error;  // a beginning of the answer
  };
  // Two cases fix the order of the checks. 30 MiB becomes 41,943,040 characters, over the text
  // limit, and is refused before the account is looked up. 26 MiB becomes 36,350,636 characters,
  // under that limit, so the unknown account is reported before the decoded size. For the total,
  // 25 + 25 = 50 MiB just passes, while 20 + 20 + 20 = 60 MiB fails though each file is allowed.
  // Attachments are judged one by one: bad.txt fails to decode before huge.bin is measured.
  const Case cases[] = {
      {"one character over the Base64 limit", nowhere, {attachment("big.bin", over_base64_limit)},
       "вложение big.bin слишком большое (максимум ~25 МБ)"},
      {"at the Base64 limit, 27 MiB decoded", nowhere, {attachment("a.bin", at_base64_limit)},
       "вложение больше 25 МБ не поддерживается"},
      {"exactly 25 MiB passes", nowhere, {attachment("a.bin", zeros_base64(25 * MiB))}, "SMTP не принял письмо: "},
      {"two of 25 MiB pass", nowhere,
       {attachment("a.bin", zeros_base64(25 * MiB)), attachment("b.bin", zeros_base64(25 * MiB))},
       "SMTP не принял письмо: "},
      {"three of 20 MiB", nowhere,
       {attachment("a.bin", zeros_base64(20 * MiB)), attachment("b.bin", zeros_base64(20 * MiB)),
        attachment("c.bin", zeros_base64(20 * MiB))},
       "суммарный размер вложений больше 50 МБ"},
      {"unpadded Base64", nowhere, {attachment("note.txt", "YWJjZA")}, "вложение note.txt не декодируется: "},
      {"the first faulty attachment decides", nowhere,
       {attachment("ok.txt", "YWJj"), attachment("bad.txt", "@@@@"), attachment("huge.bin", over_base64_limit)},
       "вложение bad.txt не декодируется: "},
      {"30 MiB to an unknown account", 9999, {attachment("big.bin", zeros_base64(30 * MiB))},
       "вложение big.bin слишком большое (максимум ~25 МБ)"},
      {"26 MiB to an unknown account", 9999, {attachment("big.bin", zeros_base64(26 * MiB))}, "аккаунт не найден"},
  };
  for (const auto& c : cases) {
    json mail = letter_to("bob@example.test");
    mail["attachments"] = c.attachments;
    auto r = h_.call("send_mail", send_args(c.account, mail), kLong);
    EXPECT_FALSE(r.ok) << c.what;
    // Only the beginning is compared, because the decoding and SMTP messages go on with details
    // after the colon.
    EXPECT_THAT(r.text, StartsWith(c.error)) << c.what;
  }
  EXPECT_EQ(json::parse(h_.call("list_chats", R"({"includeArchived":true,"limit":-1,"offset":0})").text).size(), 0u)
      << "a failed send stores nothing";
}

TEST_F(SendMail, ReadingFaultsOfTheLetter) {
  struct Case {
    const char* what;
    json mail;
    std::string error;
  };
  json no_recipients = letter_to("x@example.test");
  no_recipients["to"] = json::array();
  json bad_address = letter_to("x@example.test");
  bad_address["to"] = {{{"name", "A"}}};
  // A list the user attached files to is never sent without them.
  json with_broken_attachment = letter_to("x@example.test");
  // The first attachment is complete and the second lacks its contentType. One faulty entry must
  // refuse the whole letter rather than be dropped.
  with_broken_attachment["attachments"] = {attachment("a.txt", "YWJj"), {{"filename", "b.txt"}, {"dataBase64", "YWJj"}}};
  // A missing list, a null one and a letter that is not an object all end in the same message,
  // because each leaves null where the recipients are read. An empty list reads well and is
  // refused by a later check with its own text.
  const Case cases[] = {
      {"no to", {{"subject", "x"}}, "null, expected a sequence"},
      {"to is null", {{"to", nullptr}}, "null, expected a sequence"},
      {"mail is not an object", json("text"), "null, expected a sequence"},
      {"an address without email", bad_address, "missing field `email`"},
      {"an attachment without its type", with_broken_attachment, "missing field `contentType`"},
      {"nobody at all", no_recipients, "не указан ни один получатель"},
  };
  for (const auto& c : cases) {
    // The account is a working one, so the refusal can only come from the letter itself.
    auto r = h_.call("send_mail", send_args(alice_, c.mail), kLong);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_THAT(r.text, HasSubstr(c.error)) << c.what;
  }
  EXPECT_EQ(json::parse(h_.call("list_chats", R"({"includeArchived":true,"limit":-1,"offset":0})").text).size(), 0u)
      << "nothing was sent or stored";
}

TEST_F(SendMail, ReplyJoinsItsChatWithBccStoredButNotOnTheWire) {
  testing::Letter original;
  original.from = "Боб <bob@example.test>";
  original.to = "alice@example.test";
  original.subject = "План";
  original.message_id = "<plan-1@example.test>";
  // The original has to be stored first: the reply below names its Message-ID in inReplyTo and
  // references, and this is the chat it should join.
  const auto chat = testing::ingest_letter(h_.core(), alice_, "alice@example.test", original).chat_id;

  json mail = letter_to("bob@example.test");
  mail["subject"] = "Re: План";
  mail["inReplyTo"] = "<plan-1@example.test>";
  mail["references"] = {"<plan-1@example.test>"};
  mail["bcc"] = {{{"name", "Тайно"}, {"email", "eve@example.test"}}};
  mail["cc"] = nullptr;       // faulty lists read as empty
  mail["replyTo"] = "x";
  auto r = h_.call("send_mail", send_args(alice_, mail), kLong);
  ASSERT_TRUE(r.ok) << r.text;
  // On success the answer is the id of the stored copy.
  const std::int64_t id = std::stoll(r.text);

  auto page = json::parse(h_.call("list_messages", fmt::format(R"({{"chatId":{},"limit":10}})", chat)).text);
  ASSERT_EQ(page.size(), 2u) << "the reply is in the chat at once";
  // Messages are listed oldest first, so the reply follows the original at index 1.
  EXPECT_EQ(page[1]["id"], id);
  EXPECT_EQ(page[1]["fromMe"], true);
  EXPECT_EQ(page[1]["bcc"][0]["email"], "eve@example.test");

  const std::string message_id = page[1]["messageIdHeader"];
  EXPECT_THAT(message_id, ::testing::MatchesRegex("<[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.[0-9]+@example\\.test>"));
  // The id is read from the stored copy and used to find the captured one, so a match also proves
  // that both carry the same Message-ID.
  auto wire = captured_with(message_id);
  ASSERT_TRUE(wire);
  EXPECT_THAT(wire->eml, Not(HasSubstr("Bcc:")));
  // The address must be missing from the whole wire text, not just from a Bcc header; the other
  // recipients would see it anywhere else as well.
  EXPECT_THAT(wire->eml, Not(HasSubstr("eve@example.test")));
  EXPECT_THAT(json::parse(wire->meta_json)["rcpts"].dump(), HasSubstr("eve@example.test")) << "Bcc is in the envelope";
  // The stored copy keeps the header, so the sender can still see who got the letter in secret. It
  // therefore differs from the bytes sent.
  auto raw = h_.core().raw_message(id);
  ASSERT_TRUE(raw.ok() && *raw);
  EXPECT_THAT((*raw)->raw, HasSubstr("Bcc: "));
}

TEST_F(SendMail, MessageIdsNewPerLetterOrKeptAsGiven) {
  std::vector<std::string> ids;
  // Two quick sends in a row: an id built from the time in seconds alone would come out the same
  // twice.
  for (int i = 0; i < 2; ++i) {
    json mail = letter_to("bob@example.test");
    mail["subject"] = fmt::format("Быстро {}", i);
    auto r = h_.call("send_mail", send_args(alice_, mail), kLong);
    ASSERT_TRUE(r.ok) << r.text;
    ids.push_back(*h_.core().raw_message(std::stoll(r.text))->value().message_id);
  }
  EXPECT_NE(ids[0], ids[1]) << "two letters in one second";

  json given = letter_to("bob@example.test");
  // The domain differs from that of the sender's address, so a newly generated id could not be
  // mistaken for this one. It must appear both in the store and on the wire.
  given["messageId"] = "<given-id@alice.example.test>";
  auto r = h_.call("send_mail", send_args(alice_, given), kLong);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(h_.core().raw_message(std::stoll(r.text))->value().message_id, "<given-id@alice.example.test>");
  EXPECT_TRUE(captured_with("<given-id@alice.example.test>"));
}

// A text file picked in the composer comes with "text/plain" and no charset: UTF-8 text says so on
// the wire (else it reads as US-ASCII), text in an unknown charset goes without one; both as Base64
// of the very bytes given.
TEST_F(SendMail, TextAttachmentsNameTheirCharsetOnlyWhenKnown) {
  const std::string utf8 = "Список дел:\n- купить хлеб\n";
  // These bytes cannot pass for UTF-8: \xd1 opens a two-byte sequence there, but \xef is not a
  // continuation byte.
  const std::string cp1251 = "\xd1\xef\xe8\xf1\xee\xea";  // "Список" in windows-1251
  json mail = letter_to("bob@example.test");
  mail["messageId"] = "<text-attachments@alice.example.test>";
  mail["attachments"] = {{{"filename", "todo.txt"}, {"contentType", "text/plain"}, {"dataBase64", util::base64_encode(utf8)}},
                         {{"filename", "old.txt"}, {"contentType", "text/plain"}, {"dataBase64", util::base64_encode(cp1251)}}};
  auto r = h_.call("send_mail", send_args(alice_, mail), kLong);
  ASSERT_TRUE(r.ok) << r.text;
  auto wire = captured_with("<text-attachments@alice.example.test>");
  ASSERT_TRUE(wire);
  // The whole header line is matched up to its line end. In the second one name follows the type
  // directly, which leaves no room for a charset.
  EXPECT_THAT(wire->eml, HasSubstr("Content-Type: text/plain; charset=utf-8; name=todo.txt\r\n"));
  EXPECT_THAT(wire->eml, HasSubstr("Content-Type: text/plain; name=old.txt\r\n"));
  // A plain substring search works because the encoded text fits on one line: the 45 bytes give 60
  // characters, below the 76 at which MIME wraps Base64. A longer sample would be split by line
  // breaks and not be found.
  EXPECT_THAT(wire->eml, HasSubstr(util::base64_encode(utf8)));
  EXPECT_THAT(wire->eml, HasSubstr(util::base64_encode(cp1251)));
}

TEST_F(SendMail, PasswordThatLooksLikeATokenIsSentAsAPassword) {
  // The password begins like an access token. How to log in must follow from the kind of secret
  // that was stored, not from how its text looks.
  const auto yuri = testing::stored_account(h_, "yuri", "ya29.not-a-token");
  json mail = letter_to("bob@example.test");
  mail["fromEmail"] = "yuri@example.test";
  auto r = h_.call("send_mail", send_args(yuri, mail), kLong);
  ASSERT_TRUE(r.ok) << r.text;
  auto attempts = testing::auth_attempts();
  ASSERT_FALSE(attempts.empty());
  // The server's record is shared by the tests in this program, so only the last entry, left by
  // the send just above, is looked at.
  auto last = json::parse(attempts.back());
  EXPECT_EQ(last["login"], "yuri");
  EXPECT_NE(last["mechanism"], "XOAUTH2");
  EXPECT_EQ(last["ok"], true);
}

TEST_F(SendMail, LetterSentButNotStoredSaysSo) {
  // The store refuses the sent copy's row once the server has the letter.
  ASSERT_TRUE(h_.core().store().lock()->exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END;").ok());
  json mail = letter_to("bob@example.test");
  // A fixed id is needed here: the failed answer returns no message id, so there would be no other
  // way to find the letter among the captured ones.
  mail["messageId"] = "<sent-not-stored@alice.example.test>";
  auto r = h_.call("send_mail", send_args(alice_, mail), kLong);
  EXPECT_FALSE(r.ok);
  // The text must differ from that of a failed send, or the user would take the letter for unsent
  // and send it twice.
  EXPECT_THAT(r.text, StartsWith("письмо отправлено, но не сохранено: "));
  EXPECT_TRUE(captured_with("<sent-not-stored@alice.example.test>")) << "the server has it";
}

TEST_F(SendMail, LetterThatCannotBeKeptIsNotSent) {
  // The blob folder replaced by a file: the letter's bytes cannot be kept before it goes.
  std::filesystem::remove_all(h_.data_dir() / "blobs");
  { std::ofstream(h_.data_dir() / "blobs") << "x"; }
  json mail = letter_to("bob@example.test");
  mail["messageId"] = "<not-kept@alice.example.test>";
  auto r = h_.call("send_mail", send_args(alice_, mail), kLong);
  EXPECT_FALSE(r.ok);
  // Together with the test above this fixes the order: the letter's bytes are written to disk
  // first, then it is sent, and its row is inserted last. A disk failure thus stops the send,
  // while a database failure can only be reported afterwards.
  EXPECT_FALSE(captured_with("<not-kept@alice.example.test>")) << "nothing went out";
}

}  // namespace
}  // namespace wrenpost::shell
