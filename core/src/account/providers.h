#pragma once
// Known mail services: server settings and a hint on getting an app password, for the add-account
// form; a typed address picks its row by domain.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::account {

struct MailProviderDto {
  std::string id;
  std::string name;
  std::vector<std::string> domains;  // lower case
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string password_hint;
  std::string docs_url;

  bool operator==(const MailProviderDto&) const = default;
};

// The six rows, built afresh on every call; the last one, "custom", is the fallback.
std::vector<MailProviderDto> providers();

// The first row listing the address's domain (the text after its last '@', or the whole
// normalised text when there is none), else "custom". The business rows list no domain: a
// company's own domain cannot tell which service hosts it, so they are only chosen by hand.
MailProviderDto detect_provider(std::string_view email);

}  // namespace wrenpost::account
