// Connection, login, LIST and SELECT against a scripted peer: the faults no real server produces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imapclient/connect.h"
#include "imapclient/folders.h"
#include "imapclient/uid_commands.h"
#include "support/fake_peer.h"
#include "support/run_async.h"
#include "util/encoding.h"

namespace wrenpost::imapclient {
namespace {

using testing::FakePeer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using wrenpost::testing::run_async;

// The wording is fixed and does not follow the configured limit: the test below sets imap_login to
// 100 ms and still expects "45".
const char* const kLoginTimeout = "сервер IMAP не ответил на вход за 45 секунд";
// The advice that follows a refused XOAUTH2 login. It is appended to the reason for the refusal,
// so it begins with the full stop that ends that sentence.
const char* const kOauthTail =
    ". Разрешите доступ по IMAP в настройках почты (у Яндекса: Настройки → Почтовые программы) и войдите заново.";
const char* const kLoginTail = ". Проверьте адрес, пароль и разрешение IMAP в настройках почты.";

// Two seconds for each of these steps keeps a stuck exchange from hanging the run, yet leaves room
// for a local peer to answer. Tests of a timeout lower the one limit they are about, so that it
// expires well before the others.
Timeouts short_limits() {
  Timeouts t;
  t.tcp_connect_attempt = t.dns_resolve = t.tls_handshake = Millis(2000);
  t.imap_starttls = t.imap_login = t.imap_select = t.imap_list = t.imap_command = Millis(2000);
  return t;
}

net::ServerConfig server_at(const FakePeer& peer, net::Security security = net::Security::plain) {
  return {.host = "127.0.0.1", .port = peer.port(), .security = security, .username = "me"};
}

struct Outcome {
  std::string text;  // "ok" or the error's full text
  // Stays `other` on success, so the kind has meaning only when `text` is not "ok".
  ErrorKind kind = ErrorKind::other;
};

// Connects and logs in.
Outcome connect_outcome(const net::ServerConfig& server, const LoginSecret& secret, Timeouts t = short_limits()) {
  // The lambda is called on the spot and its closure is a temporary that lives to the end of this
  // return statement. The coroutine reaches its captures through that closure, so run_async has to
  // finish the coroutine before it returns, as it must anyway to hand back the Outcome.
  return run_async([&]() -> asio::awaitable<Outcome> {
    auto session = co_await imap_connect(server, secret, t);
    if (session.ok()) co_return Outcome{"ok"};
    co_return Outcome{session.error().full_text(), session.error().kind()};
  }());
}

std::string connect_text(const net::ServerConfig& server, const LoginSecret& secret, Timeouts t = short_limits()) {
  return connect_outcome(server, secret, t).text;
}

// After a LOGIN accepted as a1, runs `work` on the session.
template <typename Work>
auto logged_in(const FakePeer& peer, Work work, Timeouts t = short_limits()) {
  // The session belongs to this coroutine and is destroyed when it ends. `work` gets a reference,
  // so whatever a test wants to keep must be copied out before `work` completes.
  return run_async([&]() -> asio::awaitable<std::string> {
    auto session = co_await imap_connect(server_at(peer), LoginSecret::password("pw"), t);
    // The "login: " prefix keeps a failed setup from being mistaken for a result of the command
    // under test.
    if (!session.ok()) co_return "login: " + session.error().full_text();
    // `work` is a parameter taken by value, so the callable and its captures outlive the coroutine
    // it starts here.
    co_return co_await work(*session.value());
  }());
}

std::vector<FakePeer::Step> login_then(std::vector<FakePeer::Step> rest) {
  // LOGIN uses up the tag a1, so the steps passed in `rest` must expect their first command under
  // a2.
  std::vector<FakePeer::Step> steps{FakePeer::send("* OK ready\r\n"), FakePeer::expect("a1 LOGIN"),
                                    FakePeer::send("a1 OK Logged in\r\n")};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

TEST(ImapLogin, NoGreetingEndsAtTheLoginLimit) {
  // Both methods must report the missing greeting with the same text. The string is split after
  // \x01 because the 'a' of "auth" is a hex digit and would otherwise be read as part of the
  // escape.
  for (auto secret : {LoginSecret::password("pw"), LoginSecret::xoauth2("user=me\x01" "auth=Bearer t\x01\x01")}) {
    FakePeer peer({FakePeer::silence()});
    auto t = short_limits();
    t.imap_login = Millis(100);
    EXPECT_EQ(connect_text(server_at(peer), secret, t), kLoginTimeout);
  }
}

TEST(ImapLogin, EarlyCloseIsReportedPerMethod) {
  // The peer closes without a greeting. XOAUTH2 has its own wording for this, while a password
  // login reports the same "connection lost" as a close after the greeting.
  FakePeer a({FakePeer::close()});
  EXPECT_EQ(connect_text(server_at(a), LoginSecret::xoauth2("x")), "сервер закрыл соединение до входа");
  FakePeer b({FakePeer::close()});
  EXPECT_EQ(connect_text(server_at(b), LoginSecret::password("pw")), "ошибка логина IMAP: connection lost");
  // Closed after the greeting, while the LOGIN reply is awaited.
  FakePeer c({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::close()});
  EXPECT_EQ(connect_text(server_at(c), LoginSecret::password("pw")), "ошибка логина IMAP: connection lost");
}

TEST(ImapLogin, StarttlsFailuresAndLimits) {
  struct Case {
    const char* name;
    std::vector<FakePeer::Step> script;
    const char* error;
    ErrorKind kind;
  };
  // A refused STARTTLS ends the connection attempt; there is no fallback to a plain LOGIN. In the
  // "injected" case the peer sends a second line together with its OK. Those bytes came
  // unencrypted, so they must not be read as if they had arrived inside TLS, and the connection
  // fails with kind tls.
  const Case cases[] = {
      {"BAD", {FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"), FakePeer::send("a1 BAD TLS support isn't enabled.\r\n")},
       "сервер отказал в STARTTLS: bad response: TLS support isn't enabled.", ErrorKind::bad_command},
      {"NO", {FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"), FakePeer::send("a1 NO [UNAVAILABLE] later\r\n")},
       "сервер отказал в STARTTLS: no response: [UNAVAILABLE] later", ErrorKind::refused},
      {"closed", {FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"), FakePeer::close()},
       "сервер отказал в STARTTLS: connection lost", ErrorKind::closed},
      {"injected", {FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"),
                    FakePeer::send("a1 OK Begin TLS\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] forged\r\n")},
       "TLS поверх STARTTLS не удался: сервер прислал данные до начала TLS", ErrorKind::tls},
      {"no reply", {FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"), FakePeer::silence()}, "таймаут STARTTLS",
       ErrorKind::timeout},
      {"no greeting", {FakePeer::silence()}, "таймаут STARTTLS", ErrorKind::timeout},
      {"no handshake", {FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 STARTTLS"), FakePeer::send("a1 OK go\r\n"), FakePeer::silence()},
       "таймаут TLS-рукопожатия", ErrorKind::timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer(c.script);
    auto t = short_limits();
    // The handshake limit is the shorter of the two, so in the "no handshake" case it expires
    // first and gives its own message. The "no greeting" case shows that waiting for the greeting
    // also counts towards the STARTTLS limit.
    t.imap_starttls = Millis(400);
    t.tls_handshake = Millis(100);
    Outcome outcome = connect_outcome(
        {.host = "localhost", .port = peer.port(), .security = net::Security::starttls, .username = "me"},
        LoginSecret::password("pw"), t);
    EXPECT_EQ(outcome.text, c.error);
    EXPECT_EQ(outcome.kind, c.kind) << error_kind_name(outcome.kind);
    // An expected error text could also come out of a wrong exchange, so the commands the script
    // waited for are checked as well.
    EXPECT_THAT(peer.mismatches(), IsEmpty());
  }
}

TEST(ImapLogin, Xoauth2AnswersTheFirstChallengeWithTheSecretAndLaterOnesEmpty) {
  // The test keeps the raw secret to pass to the login and its Base64 form to compare with what
  // goes over the wire.
  const std::string secret = xoauth2_initial_response("me@example.test", "token-123");
  const std::string encoded = util::base64_encode(secret);
  {
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 AUTHENTICATE XOAUTH2"), FakePeer::send("+ \r\n"),
                   FakePeer::expect(encoded), FakePeer::send("a1 OK Logged in\r\n")});
    EXPECT_EQ(connect_text(server_at(peer), LoginSecret::xoauth2(secret)), "ok");
    // The secret travels on a line of its own after the challenge, not as an argument of
    // AUTHENTICATE.
    EXPECT_THAT(peer.received(), ElementsAre("a1 AUTHENTICATE XOAUTH2", encoded));
  }
  {
    // A bare "+" without the usual space must count as a challenge too. The second challenge gets
    // an empty line, which lets the server go on to its tagged NO, and the error is built from
    // that final reply and not from the challenge.
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 AUTHENTICATE XOAUTH2"), FakePeer::send("+\r\n"),
                   FakePeer::expect(encoded),
                   FakePeer::send("+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=\r\n"),
                   FakePeer::expect(""), FakePeer::send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")});
    auto text = connect_text(server_at(peer), LoginSecret::xoauth2(secret));
    EXPECT_EQ(text, std::string("сервер отклонил OAuth-токен: no response: [AUTHENTICATIONFAILED] Authentication failed.") +
                        kOauthTail);
    EXPECT_THAT(peer.received(), ElementsAre("a1 AUTHENTICATE XOAUTH2", encoded, ""));
  }
  {
    // '*' is not in the Base64 alphabet, so the challenge itself is an error. The message still
    // carries the OAuth wording and advice, although the server has not refused anything yet.
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 AUTHENTICATE"), FakePeer::send("+ not*base64\r\n")});
    EXPECT_EQ(connect_text(server_at(peer), LoginSecret::xoauth2(secret)),
              std::string("сервер отклонил OAuth-токен: parse: the continuation request is not Base64") + kOauthTail);
  }
}

TEST(ImapLogin, PasswordsAreQuotedAndNeverGuessedToBeTokens) {
  struct Case {
    const char* password;
    const char* line;
  };
  // The factory function of LoginSecret decides the method, so a password that looks like a token
  // is still sent with LOGIN. Inside the quotes a '"' and a '\' each get a backslash: a"b\c is
  // sent as "a\"b\\c". An empty password is sent as "" and not left out.
  const Case cases[] = {
      {"user=looks-like-a-token", "a1 LOGIN \"me\" \"user=looks-like-a-token\""},
      {"XOAUTH", "a1 LOGIN \"me\" \"XOAUTH\""},
      {"a\"b\\c", "a1 LOGIN \"me\" \"a\\\"b\\\\c\""},
      {"", "a1 LOGIN \"me\" \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 LOGIN"), FakePeer::send("a1 OK Logged in\r\n")});
    EXPECT_EQ(connect_text(server_at(peer), LoginSecret::password(c.password)), "ok");
    // A single expected element also proves that the client sends no other line before or after
    // LOGIN.
    EXPECT_THAT(peer.received(), ElementsAre(c.line));
  }
}

TEST(ImapLogin, RejectionsNameTheServerReplyButNeverTheSecret) {
  {
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 LOGIN"),
                   FakePeer::send("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")});
    // The "NO" is dropped from the message, but the bracketed code is kept because it names the
    // reason for the refusal.
    EXPECT_EQ(connect_text(server_at(peer), LoginSecret::password("pw")),
              std::string("сервер отклонил логин: [AUTHENTICATIONFAILED] Authentication failed.") + kLoginTail);
  }
  {
    // A server that echoes the command back does not get the password into the error text.
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 LOGIN"),
                   FakePeer::send("a1 BAD Error in LOGIN \"me\" \"hunter2\"\r\n")});
    auto text = connect_text(server_at(peer), LoginSecret::password("hunter2"));
    // The mask replaces just the password, so the rest of the server's reply stays readable for
    // diagnosis.
    EXPECT_THAT(text, HasSubstr("сервер отклонил логин: Error in LOGIN \"me\" \"***\""));
    EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  }
  {
    const std::string secret = xoauth2_initial_response("me", "sekrit-token");
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("a1 AUTHENTICATE"), FakePeer::send("+ \r\n"),
                   FakePeer::expect(""), FakePeer::send("a1 NO token " + util::base64_encode(secret) + " (sekrit-token) refused\r\n")});
    auto text = connect_text(server_at(peer), LoginSecret::xoauth2(secret));
    EXPECT_THAT(text, HasSubstr("no response: token *** (***) refused"));
    EXPECT_THAT(text, Not(HasSubstr(util::base64_encode(secret))));
  }
  {
    // A line break cannot be sent: refused before a byte goes out, without repeating the password.
    FakePeer peer({FakePeer::send("* OK hi\r\n"), FakePeer::expect("never")});
    // Inside a quoted string the CRLF would end the command line, and the rest of the password
    // would reach the server as a command of its own.
    auto text = connect_text(server_at(peer), LoginSecret::password("line\r\nsecretpart"));
    EXPECT_THAT(text, ::testing::StartsWith("ошибка логина IMAP: validate: "));
    EXPECT_THAT(text, Not(HasSubstr("secretpart")));
    // Shows that validation comes before writing: the server has greeted, yet not even the start
    // of the LOGIN command was sent.
    EXPECT_THAT(peer.received(), IsEmpty());
  }
}

TEST(ImapFolders, ListTakesLiteralsNilDelimitersAndStopsAtTheTaggedReply) {
  // The reply mixes the forms a name can take. The literal is 9 bytes, Say "hi"\, and its
  // backslash is data, while in the quoted name the backslashes are escapes to be removed. The
  // STATUS line arrives in the middle of the listing and belongs to no LIST entry.
  FakePeer peer(login_then({FakePeer::expect("a2 LIST \"\" *"),
                            FakePeer::send("* LIST (\\Noselect \\HasChildren) NIL \"\"\r\n"
                                           "* LIST (\\HasNoChildren) \"/\" {9}\r\nSay \"hi\"\\\r\n"
                                           "* STATUS INBOX (MESSAGES 3)\r\n"
                                           "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent \\\"x\\\"\"\r\n"
                                           "* LIST () \"/\" &BB8EQAQ+BDUEOgRCBEs-\r\n"
                                           "a2 OK List completed\r\n")}));
  // The results are kept outside the coroutine because the session ends with it and `work` can
  // return nothing but a string.
  std::vector<FolderListEntry> entries;
  std::size_t unsolicited = 0;
  auto status = logged_in(peer, [&](ImapSession& s) -> asio::awaitable<std::string> {
    auto listed = co_await list_folders(s);
    if (!listed.ok()) co_return listed.error().full_text();
    entries = *listed;
    unsolicited = s.unsolicited().size();
    co_return "ok";
  });
  ASSERT_EQ(status, "ok");
  ASSERT_EQ(entries.size(), 4u);
  // An empty name is kept as an entry, and a NIL delimiter becomes an absent value, not a
  // character.
  EXPECT_EQ(entries[0].name, "");
  EXPECT_FALSE(entries[0].delimiter);
  EXPECT_THAT(entries[0].attributes, ElementsAre("\\Noselect", "\\HasChildren"));
  EXPECT_EQ(entries[1].name, "Say \"hi\"\\");
  EXPECT_EQ(entries[1].delimiter, '/');
  EXPECT_EQ(entries[2].name, "Sent \"x\"");
  // list_folders leaves the name in its modified UTF-7 form, so a caller that wants readable text
  // has to decode it.
  EXPECT_EQ(entries[3].name, "&BB8EQAQ+BDUEOgRCBEs-");
  // The STATUS line is set aside in the session and not dropped, and it does not disturb the
  // entries around it.
  EXPECT_EQ(unsolicited, 1u);
}

TEST(ImapFolders, ListEndsQuietlyOnNoAndFailsOnBrokenReplies) {
  struct Case {
    const char* name;
    std::vector<FakePeer::Step> script;
    const char* outcome;
    ErrorKind kind = ErrorKind::other;  // of a failure
  };
  // A tagged NO is not a failure: the entry received before it is still returned. "malformed
  // entry" is valid by the general grammar but has no attribute list, so it gets past the response
  // parser and is refused when the LIST entry is read.
  const Case cases[] = {
      {"tagged NO", login_then({FakePeer::expect("a2 LIST"), FakePeer::send("* LIST () \"/\" A\r\na2 NO not now\r\n")}), "1 entries"},
      {"garbage", login_then({FakePeer::expect("a2 LIST"), FakePeer::send("* LIST (\\X \"/\" A\r\n")}),
       "не удалось прочитать список папок: parse: list without ')'", ErrorKind::protocol},
      {"malformed entry", login_then({FakePeer::expect("a2 LIST"), FakePeer::send("* LIST \"/\" A\r\na2 OK\r\n")}),
       "не удалось прочитать список папок: parse: malformed LIST response", ErrorKind::protocol},
      {"closed", login_then({FakePeer::expect("a2 LIST"), FakePeer::close()}), "не удалось прочитать список папок: connection lost",
       ErrorKind::closed},
      {"silent", login_then({FakePeer::expect("a2 LIST"), FakePeer::silence()}), "таймаут получения списка папок",
       ErrorKind::timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer(c.script);
    auto t = short_limits();
    t.imap_list = Millis(150);
    auto outcome = logged_in(
        peer,
        [](ImapSession& s) -> asio::awaitable<std::string> {
          auto listed = co_await list_folders(s);
          if (listed.ok()) co_return std::to_string(listed->size()) + " entries";
          // The coroutine returns a single string, so the error kind is added in brackets to let
          // one comparison check both.
          co_return listed.error().full_text() + " [" + std::string(error_kind_name(listed.error().kind())) + "]";
        },
        t);
    // Builds the same bracketed mark for the expected side. Successful cases keep the default kind
    // and get no mark, so a failure that really had the kind `other` could not be expressed in
    // this table.
    const std::string kind_mark = c.kind == ErrorKind::other ? "" : " [" + std::string(error_kind_name(c.kind)) + "]";
    EXPECT_EQ(outcome, c.outcome + kind_mark);
  }
}

TEST(ImapFolders, SelectReportsUidvalidityOrZero) {
  struct Case {
    const char* name;
    std::string folder;
    const char* command;
    std::vector<FakePeer::Step> reply;
    const char* outcome;
  };
  // Success is compared as the decimal UIDVALIDITY, with 0 standing for a reply that gave none.
  // Folder names are quoted on the wire, as in Fo"o\bar, but appear unquoted in error texts. The
  // 24-digit value does not fit even in 64 bits and must be refused in the same words as the
  // smaller overflow.
  const Case cases[] = {
      {"full reply", "INBOX", "a2 SELECT \"INBOX\"",
       {FakePeer::send("* FLAGS (\\Seen)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1797416582] ok\r\n"
                       "* OK [UIDNEXT 9] next\r\na2 OK [READ-WRITE] done\r\n")},
       "1797416582"},
      {"no UIDVALIDITY", "Fo\"o\\bar", "a2 SELECT \"Fo\\\"o\\\\bar\"", {FakePeer::send("* 1 EXISTS\r\na2 OK done\r\n")}, "0"},
      // One past 32 bits would be cut down to 1: refused, never taken for a small value.
      {"UIDVALIDITY past 32 bits", "INBOX", "a2 SELECT \"INBOX\"",
       {FakePeer::send("* OK [UIDVALIDITY 4294967297] ok\r\na2 OK done\r\n")},
       "не удалось выбрать папку INBOX: parse: UIDVALIDITY 4294967297 is not a 32-bit number"},
      {"UIDVALIDITY not a number", "INBOX", "a2 SELECT \"INBOX\"",
       {FakePeer::send("* OK [UIDVALIDITY 123456789012345678901234] ok\r\na2 OK done\r\n")},
       "не удалось выбрать папку INBOX: parse: UIDVALIDITY 123456789012345678901234 is not a 32-bit number"},
      {"missing folder", "Nowhere", "a2 SELECT \"Nowhere\"",
       {FakePeer::send("a2 NO Mailbox doesn't exist: Nowhere\r\n")},
       "не удалось выбрать папку Nowhere: no response: Mailbox doesn't exist: Nowhere"},
      {"never answered", "Slow", "a2 SELECT \"Slow\"", {FakePeer::silence()}, "таймаут выбора папки Slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The command is added to the login script first and the reply after it, so the peer answers
    // once SELECT has arrived.
    auto script = login_then({FakePeer::expect(c.command)});
    script.insert(script.end(), c.reply.begin(), c.reply.end());
    FakePeer peer(script);
    auto t = short_limits();
    t.imap_select = Millis(150);
    auto outcome = logged_in(
        peer,
        [&](ImapSession& s) -> asio::awaitable<std::string> {
          auto selected = co_await select_folder_with_timeout(s, c.folder);
          co_return selected.ok() ? std::to_string(*selected) : selected.error().full_text();
        },
        t);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_THAT(peer.mismatches(), IsEmpty());
  }
}

// A server may answer a search with millions of UIDs: only as many as asked for are kept, the
// highest or the lowest, without repeats, and trimmed while the answer is read.
TEST(ImapSearch, KeepsOnlyTheCappedUidsFromEnormousAnswers) {
  std::string answer;
  // The first line lists 1 to 100000 upwards, the second the same UIDs downwards, and the third
  // 100001 to 200000. Together that is 300000 numbers but 200000 different UIDs, with repeats and
  // without one overall order.
  for (int part = 0; part < 3; ++part) {
    answer += "* SEARCH";
    for (int uid = 1; uid <= 100'000; ++uid) answer += " " + std::to_string(part == 1 ? 100'001 - uid : uid + part * 50'000);
    answer += "\r\n";
  }
  struct Case {
    const char* name;
    UidCap cap;
    std::uint32_t first, last;  // the UIDs kept: first..last
  };
  // `above` is exclusive: 500 makes 501 the lowest UID that can be kept. In the last case the cap
  // is far larger than what remains, so 199991 to 200000 come back, ten in all.
  const Case cases[] = {
      {"the highest", {.keep = 100, .highest = true}, 200'001 - 100, 200'000},
      {"the lowest above the cursor", {.keep = 100, .highest = false, .above = 500}, 501, 600},
      {"fewer than the cap", {.keep = 1'000'000, .highest = true, .above = 199'990}, 199'991, 200'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer(login_then({FakePeer::expect("a2 UID SEARCH ALL"), FakePeer::send(answer + "a2 OK done\r\n")}));
    std::vector<std::uint32_t> uids;
    auto outcome = logged_in(peer, [&](ImapSession& s) -> asio::awaitable<std::string> {
      // The search takes its own time limit as an argument, longer than the two seconds of
      // short_limits, because the answer is large.
      auto found = co_await uid_search(s, "ALL", Millis(5000), c.cap);
      if (!found.ok()) co_return found.error().full_text();
      uids = std::move(found).value();
      co_return "ok";
    });
    ASSERT_EQ(outcome, "ok");
    // A wrong count stops the test here, before the loop could report a long series of mismatches.
    ASSERT_EQ(uids.size(), c.last - c.first + 1);
    // The result must be in ascending order without gaps or repeats, whichever end was kept and in
    // whatever order the server listed the UIDs.
    for (std::size_t i = 0; i < uids.size(); ++i) EXPECT_EQ(uids[i], c.first + i);
  }
}

}  // namespace
}  // namespace wrenpost::imapclient
