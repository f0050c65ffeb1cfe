/*
 * Pins the built-in tables of mail and AI providers, the detection of a mail provider from an
 * address, and the stored words for connection security. Rows are checked by position, so adding,
 * removing or reordering one fails here and means updating the indices too. Each test fetches its
 * own rows, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "account/providers.h"
#include "account/security.h"
#include "settings/ai_providers.h"
#include "settings/settings.h"
#include "util/mail_text.h"

namespace wrenpost::account {
namespace {

TEST(MailProvidersTest, SixRowsInOrderWithSecurePorts) {
  auto rows = providers();
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    ids.push_back(r.id);
    EXPECT_EQ(r.imap_port, 993);
    EXPECT_EQ(r.smtp_port, 465);
    // normalize_email gives back its input only if that is already trimmed, lower case and free of
    // outer angle brackets.
    for (const auto& d : r.domains) EXPECT_EQ(util::normalize_email(d), d);  // stored lower case
  }
  // Comparing the whole list fixes both the number and the order of rows; the indices below depend
  // on it.
  EXPECT_EQ(ids, (std::vector<std::string>{"yandex", "mailru", "gmail", "yandex360", "mailru360", "custom"}));
  EXPECT_EQ(rows[0].domains.size(), 4u);
  EXPECT_EQ(rows[1].domains.size(), 5u);
  EXPECT_EQ(rows[2].domains, (std::vector<std::string>{"gmail.com", "googlemail.com"}));
  EXPECT_EQ(rows[2].imap_host, "imap.gmail.com");
  EXPECT_EQ(rows[2].smtp_host, "smtp.gmail.com");
  // Business rows reuse the consumer hosts and list no domain.
  EXPECT_EQ(rows[3].imap_host, rows[0].imap_host);
  EXPECT_EQ(rows[3].smtp_host, rows[0].smtp_host);
  EXPECT_EQ(rows[4].imap_host, rows[1].imap_host);
  EXPECT_EQ(rows[4].smtp_host, rows[1].smtp_host);
  EXPECT_TRUE(rows[3].domains.empty() && rows[4].domains.empty() && rows[5].domains.empty());
  EXPECT_EQ(rows[5].name, "Другой сервер (IMAP/SMTP)");
  EXPECT_TRUE(rows[5].imap_host.empty() && rows[5].smtp_host.empty() && rows[5].docs_url.empty());
  EXPECT_EQ(rows[0].password_hint,
            "Включите «Почтовые программы» в настройках Яндекс ID и создайте пароль приложения.");
  // Stops before row 5, the custom one, whose docs_url was just checked to be empty.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rows[i].docs_url.starts_with("https://")) << rows[i].id;
  // Built afresh: a caller's change does not leak into the next call.
  rows[0].domains.clear();
  // rows was emptied above, so a count of 4 shows that providers() did not hand out shared data.
  EXPECT_EQ(providers()[0].domains.size(), 4u);
}

TEST(MailProvidersTest, DetectsByDomainOfTheAddress) {
  struct Case {
    const char* address;
    const char* id;
  };
  // Domains must match as a whole: "sub.gmail.com" ends in a known domain and "gmail.com.evil.org"
  // begins with one, yet both give "custom".
  const Case cases[] = {
      {"user@gmail.com", "gmail"},
      {"User@GMail.COM", "gmail"},
      {"  <Someone@GoogleMail.com> ", "gmail"},
      {"<<a@gmail.com>>", "gmail"},
      {"a@yandex.ru", "yandex"},
      {"a@ya.ru", "yandex"},
      {"a@bk.ru", "mailru"},
      {"a@INBOX.RU", "mailru"},
      {"a\"@\"b@mail.ru", "mailru"},      // two at signs: the part after the last one
      {"x@gmail.com@yandex.ru", "yandex"},
      {"gmail.com", "gmail"},             // no at sign: the whole text is the domain
      {"MAIL.RU", "mailru"},
      {"gmail", "custom"},
      {"boss@company.ru", "custom"},      // a business mailbox is never detected
      {"a@sub.gmail.com", "custom"},
      {"a@gmail.com.evil.org", "custom"},
      {"", "custom"},
      {"a@", "custom"},
  };
  // The address is printed on failure, as the loop alone would not tell which case broke.
  for (const auto& c : cases) EXPECT_EQ(detect_provider(c.address).id, c.id) << c.address;
  // Compares the entire row, not only the id, with the one in the table.
  EXPECT_EQ(detect_provider("a@mail.ru"), providers()[1]);
}

TEST(SecurityTest, TextFormRoundTripsAndUnknownMeansTls) {
  for (Security s : {Security::tls, Security::starttls, Security::plain})
    EXPECT_EQ(security_from_stored(security_text(s)), s);
  // The round trip would still pass if both functions changed a word together. These literals fix
  // the words themselves: after a renaming, a previously saved "starttls" would be unknown and
  // read as TLS.
  EXPECT_EQ(security_text(Security::tls), "tls");
  EXPECT_EQ(security_text(Security::starttls), "starttls");
  EXPECT_EQ(security_text(Security::plain), "plain");
  // Matching is exact, so letter case and a leading space count. Anything unknown, even "none",
  // gives TLS and never an unencrypted connection.
  for (const char* odd : {"STARTTLS", "Plain", "", " starttls", "ssl", "none"})
    EXPECT_EQ(security_from_stored(odd), Security::tls) << odd;
}

TEST(AiProvidersTest, SevenRowsAndTheDefaultsPointAtTheFirst) {
  auto rows = settings::list_ai_providers();
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  // As with the mail rows, this order is what the indices below rely on.
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "zai", "opencode", "ollama", "llamacpp", "rovivovura", "custom"}));
  EXPECT_EQ(rows[1].base_url, "https://api.z.ai/api/paas/v4");
  EXPECT_TRUE(rows[2].base_url.ends_with("/zen/v1"));
  EXPECT_EQ(rows[3].base_url, "http://127.0.0.1:11434/v1");
  EXPECT_EQ(rows[4].base_url, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(rows[5].base_url, "http://127.0.0.1:8000/v1");
  // The three rows with loopback addresses are the ones checked to need no key.
  EXPECT_FALSE(rows[3].requires_key || rows[4].requires_key || rows[5].requires_key);
  // The custom row leaves address and model empty but still asks for a key.
  EXPECT_TRUE(rows[6].requires_key && rows[6].base_url.empty() && rows[6].default_model.empty());
  auto ai = settings::AiSettings::defaults();
  // The defaults are compared with row 0 instead of literals, so changing only one of the two
  // places fails.
  EXPECT_EQ(ai.provider, rows[0].id);
  EXPECT_EQ(ai.base_url, rows[0].base_url);
  EXPECT_EQ(ai.model, rows[0].default_model);
  // Checks the address by its length alone; an edit that keeps 27 characters would pass.
  EXPECT_EQ(rows[0].base_url.size(), 27u);
}

}  // namespace
}  // namespace wrenpost::account
