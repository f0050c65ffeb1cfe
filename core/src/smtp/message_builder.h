#pragma once
// Turns an outgoing mail into RFC 5322 bytes (GMime builds the MIME structure and encodes headers).
#include <string>
#include <string_view>

#include "smtp/outgoing_mail.h"
#include "util/error.h"

namespace wrenpost::smtp {

struct Mailbox {
  std::optional<std::string> name;  // absent when the given name is empty or only white space
  std::string email;
};

// Checks the address syntax; "некорректный адрес {}: {}" when it fails. Line breaks and NUL in the
// display name become spaces (free text); in the address they are refused.
Result<Mailbox> to_mailbox(const Address& address);

// "<32 hex digits.unix seconds@domain>", the domain taken after the last "@" of the sender address.
std::string make_message_id(std::string_view sender_address);

// The message with both copies (stored with Bcc, wire without) and its envelope.
Result<OutgoingMessage> build_outgoing_message(const OutgoingMail& mail);

}  // namespace wrenpost::smtp
