#pragma once
// The mail the send command hands to the builder, attachments already decoded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace wrenpost::smtp {

using Address = model::Address;

struct OutgoingAttachment {
  std::string filename;
  std::string content_type;
  std::vector<std::uint8_t> content;
};

struct OutgoingMail {
  std::string from_name;
  std::string from_email;
  std::vector<Address> to;
  std::vector<Address> cc;
  std::vector<Address> bcc;
  std::vector<Address> reply_to;
  std::string subject;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::string body_text;
  std::optional<std::string> body_html;
  std::vector<OutgoingAttachment> attachments;
};

// Who the server is told about: the sender and every To, Cc and Bcc address, each once.
struct Envelope {
  std::string from;
  std::vector<std::string> recipients;
};

// One built message in its two forms. The stored copy keeps the Bcc header so the sender's own
// record shows who was blind-copied; the wire copy never carries it, or every recipient would see it.
struct OutgoingMessage {
  std::string stored;
  std::string wire;
  Envelope envelope;
};

}  // namespace wrenpost::smtp
