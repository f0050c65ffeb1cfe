/*
 * Builds a table of mail services from literals and picks one row for a typed address. providers()
 * makes each entry through row(), which gives them all the same two ports, and detect_provider()
 * searches a fresh copy of the table in order and moves the match out. The order of the table
 * matters: the last row is the fallback, so a new service has to go before it.
 */
#include "account/providers.h"

#include <algorithm>

#include "util/mail_text.h"

namespace wrenpost::account {

namespace {

// Both ports expect TLS from the first byte, with no STARTTLS step.
constexpr std::uint16_t kImapsPort = 993;
constexpr std::uint16_t kSmtpsPort = 465;

constexpr std::string_view kYandexImap = "imap.yandex.ru";
constexpr std::string_view kYandexSmtp = "smtp.yandex.ru";
constexpr std::string_view kMailRuImap = "imap.mail.ru";
constexpr std::string_view kMailRuSmtp = "smtp.mail.ru";

MailProviderDto row(std::string id, std::string name, std::vector<std::string> domains, std::string_view imap,
                    std::string_view smtp, std::string hint, std::string docs) {
  // The values are matched to the fields of MailProviderDto by position, and swapping two strings
  // would still compile.
  return {std::move(id),       std::move(name), std::move(domains), std::string(imap), kImapsPort,
          std::string(smtp), kSmtpsPort,      std::move(hint),    std::move(docs)};
}

}  // namespace

std::vector<MailProviderDto> providers() {
  return {
      row("yandex", "Яндекс Почта", {"yandex.ru", "ya.ru", "yandex.com", "yandex.by"}, kYandexImap, kYandexSmtp,
          "Включите «Почтовые программы» в настройках Яндекс ID и создайте пароль приложения.",
          "https://yandex.ru/support/mail/mail-clients/others.html"),
      row("mailru", "Mail.ru", {"mail.ru", "inbox.ru", "list.ru", "bk.ru", "internet.ru"}, kMailRuImap, kMailRuSmtp,
          "В настройках почты включите «Протокол IMAP» и создайте пароль для внешнего приложения.",
          "https://help.mail.ru/mail/mailer/imap"),
      row("gmail", "Gmail", {"gmail.com", "googlemail.com"}, "imap.gmail.com", "smtp.gmail.com",
          "Включите двухшаговую проверку и создайте «Пароль приложения» Google.",
          "https://support.google.com/accounts/answer/185833"),
      row("yandex360", "Яндекс 360 для бизнеса", {}, kYandexImap, kYandexSmtp,
          "Используйте пароль приложения из Яндекс ID организации.",
          "https://yandex.ru/support/yandex-360/business/mail/ru/mail-clients/others"),
      row("mailru360", "Mail.ru для бизнеса", {}, kMailRuImap, kMailRuSmtp,
          "Пароль приложения из настроек корпоративной почты.", "https://help.mail.ru/biz/mail/imap"),
      row("custom", "Другой сервер (IMAP/SMTP)", {}, "", "",
          "Уточните адреса серверов у вашего почтового администратора.", ""),
  };
}

MailProviderDto detect_provider(std::string_view email) {
  const std::string normal = util::normalize_email(email);
  const auto at = normal.rfind('@');
  const std::string domain = at == std::string::npos ? normal : normal.substr(at + 1);
  auto rows = providers();
  for (auto& candidate : rows) {
    if (std::find(candidate.domains.begin(), candidate.domains.end(), domain) != candidate.domains.end())
      return std::move(candidate);
  }
  // back() needs at least one row.
  return std::move(rows.back());
}

}  // namespace wrenpost::account
