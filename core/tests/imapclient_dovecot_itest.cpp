// Login, listing, selection and folder discovery against the project's private Dovecot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imapclient/connect.h"
#include "imapclient/folders.h"
#include "imapclient/mutf7.h"
#include "support/dovecot_env.h"
#include "support/run_async.h"
#include "sync/folder_roles.h"

namespace wrenpost::imapclient {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;
using wrenpost::testing::dovecot;
using wrenpost::testing::run_async;

// Registered during static initialisation, so the test runner sets the environment up before the
// first test and tears it down after the last. GoogleTest owns the object from here on; nothing
// may delete it.
static auto* const kDovecot = ::testing::AddGlobalTestEnvironment(new wrenpost::testing::DovecotEnvironment);

struct Mode {
  const char* name;
  net::Security security;
  const char* host;
  // A function rather than a number, because the table below is filled during static
  // initialisation, before the environment has been set up. The port is asked for only when a test
  // builds its config.
  std::uint16_t (*port)();
};
// The order matters: the tests below take the first entry as TLS and the third as plain. The plain
// entry has a loopback address of its own, by which the login test tells which transport to
// expect.
const Mode kModes[] = {
    {"tls", net::Security::tls, "localhost", [] { return dovecot().tls_port; }},
    {"starttls", net::Security::starttls, "localhost", [] { return dovecot().starttls_port; }},
    {"plain", net::Security::plain, "127.0.0.2", [] { return dovecot().plain_port; }},
};

// Reads the port at once, so call it from a running test.
net::ServerConfig server(const Mode& mode, std::string user) {
  return {.host = mode.host, .port = mode.port(), .security = mode.security, .username = std::move(user)};
}

// Logs in, runs `work` (if any) and logs out; "ok" / the work's outcome, or the error's full text.
template <typename Work>
std::string with_session(net::ServerConfig config, LoginSecret secret, Work work) {
  // The coroutine reaches the parameters through the lambda's reference captures, and the lambda
  // is a temporary that lasts until this return statement ends. Keeping the awaitable and running
  // it in a later statement would leave it with dangling references.
  return run_async([&]() -> asio::awaitable<std::string> {
    net::TrustOptions trust{dovecot().ca_pem};
    auto session = co_await imap_connect(config, secret, default_timeouts(), trust);
    if (!session.ok()) co_return session.error().full_text();
    // The outcome is kept so that logout also follows work that reported a failure; the logout's
    // own result does not change what the test sees.
    std::string outcome = co_await work(*session.value());
    (void)co_await session.value()->logout();
    co_return outcome;
  }());
}

// For cases where the login alone decides the result.
asio::awaitable<std::string> nothing(ImapSession&) { co_return "ok"; }

TEST(DovecotLogin, PasswordLoginInEveryMode) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    EXPECT_EQ(with_session(server(mode, "alice"), LoginSecret::password("alice-pass"),
                           [](ImapSession& s) -> asio::awaitable<std::string> {
                             auto caps = co_await s.capability();
                             if (!caps.ok()) co_return caps.error().full_text();
                             bool idle = caps->has("IDLE");
                             co_return idle && s.connection().is_tls() == (s.connection().host() != "127.0.0.2")
                                 ? "ok" : "unexpected capabilities or transport";
                           }),
              "ok");
  }
}

TEST(DovecotLogin, SecretsOfEveryShape) {
  const Mode& plain = kModes[2];
  EXPECT_EQ(with_session(server(plain, "alice"), LoginSecret::password("wrong"), nothing),
            "сервер отклонил логин: [AUTHENTICATIONFAILED] Authentication failed.. Проверьте адрес, пароль и "
            "разрешение IMAP в настройках почты.");
  // Quote and backslash go through escaped; a password shaped like an XOAUTH2 string stays a password.
  EXPECT_EQ(with_session(server(plain, "quote"), LoginSecret::password("a\"b\\c"), nothing), "ok");
  EXPECT_EQ(with_session(server(plain, "eve"), LoginSecret::password("user=not-a-token"), nothing), "ok");
  // XOAUTH2 through the fake token endpoint: "tok-<login>" is valid.
  EXPECT_EQ(with_session(server(kModes[0], "ignored"), LoginSecret::xoauth2(xoauth2_initial_response("alice", "tok-alice")),
                         nothing),
            "ok");
  // The identity travels inside the OAuth response, so the config's username plays no part. A
  // refused token must give the OAuth wording, not the password advice expected above.
  EXPECT_EQ(with_session(server(kModes[0], "ignored"), LoginSecret::xoauth2(xoauth2_initial_response("alice", "expired")),
                         nothing),
            "сервер отклонил OAuth-токен: no response: [AUTHENTICATIONFAILED] Authentication failed.. Разрешите доступ "
            "по IMAP в настройках почты (у Яндекса: Настройки → Почтовые программы) и войдите заново.");
}

TEST(DovecotFolders, ListSelectAndDiscover) {
  // Filled by reference inside the coroutine and checked after it: a fatal ASSERT expands to a
  // plain return, which a coroutine does not allow.
  std::vector<FolderListEntry> listed;
  std::uint32_t inbox_validity = 0, again = 0, cyrillic_validity = 0;
  std::string missing;
  std::vector<std::pair<std::string, std::string>> plan;
  auto outcome = with_session(server(kModes[0], "alice"), LoginSecret::password("alice-pass"),
                              [&](ImapSession& s) -> asio::awaitable<std::string> {
                                auto l = co_await list_folders(s);
                                if (!l.ok()) co_return l.error().full_text();
                                listed = *l;
                                auto v1 = co_await select_folder_with_timeout(s, "INBOX");
                                // Selected a second time to show that the value stays the same
                                // between selections.
                                auto v2 = co_await select_folder_with_timeout(s, "INBOX");
                                auto v3 = co_await select_folder_with_timeout(s, "&BB8EQAQ+BDUEOgRCBEs-");
                                if (!v1.ok() || !v2.ok() || !v3.ok()) co_return "select failed";
                                inbox_validity = *v1;
                                again = *v2;
                                cyrillic_validity = *v3;
                                auto none = co_await select_folder_with_timeout(s, "Nowhere");
                                // If the selection succeeds, "selected" fails the prefix check
                                // below. The same session goes on to folder discovery, so a
                                // refused selection must leave it usable.
                                missing = none.ok() ? "selected" : none.error().full_text();
                                auto d = co_await sync::discover_folders(s);
                                if (!d.ok()) co_return d.error().full_text();
                                plan = *d;
                                co_return "ok";
                              });
  // Fatal, since after an early exit the variables below would still hold their initial values.
  ASSERT_EQ(outcome, "ok");
  std::vector<std::string> names;
  for (const auto& e : listed) {
    names.push_back(e.name);
    EXPECT_EQ(e.delimiter, '/');
  }
  // Compared without order, unlike the discovery plan at the end, whose sequence is part of the
  // expectation.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("INBOX", "Drafts", "Sent", "Trash", "Junk", "Archive",
                                                     "&BB8EQAQ+BDUEOgRCBEs-"));
  auto sent = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.name == "Sent"; });
  // Must stop the test, as the next check dereferences the iterator.
  ASSERT_NE(sent, listed.end());
  EXPECT_THAT(sent->attributes, Contains("\\Sent"));
  EXPECT_EQ(decode_modified_utf7("&BB8EQAQ+BDUEOgRCBEs-").value_or(""), "Проекты");

  EXPECT_GT(inbox_validity, 0u);
  EXPECT_EQ(again, inbox_validity);
  EXPECT_GT(cyrillic_validity, 0u);
  EXPECT_THAT(missing, ::testing::StartsWith("не удалось выбрать папку Nowhere: no response: Mailbox doesn't exist: Nowhere"));

  // Trash, Junk and Archive carry roles and are not visited; the Cyrillic folder has none.
  EXPECT_THAT(plan, ElementsAre(Pair("INBOX", "inbox"), Pair("Sent", "sent"), Pair("Drafts", "drafts"),
                                Pair("&BB8EQAQ+BDUEOgRCBEs-", "other")));
}

}  // namespace
}  // namespace wrenpost::imapclient
