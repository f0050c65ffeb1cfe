#pragma once
// An incoming message as the rest of the program sees it, built once from raw RFC 5322 bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"

namespace wrenpost::mime {

struct ParsedAttachment {
  std::string filename;      // safe file name, never empty
  std::string content_type;  // "type/subtype"; "application/octet-stream" without a Content-Type
  std::string data;          // transfer encoding undone
  std::optional<std::string> content_id;  // without angle brackets; present when the header is
  bool is_inline = false;
  bool operator==(const ParsedAttachment&) const = default;
};

struct ParsedMessage {
  std::optional<std::string> message_id;   // "<id>"
  std::optional<std::string> in_reply_to;  // "<id>", the last when the header holds several
  std::vector<std::string> references;     // each "<id>"
  std::string subject;
  std::string subject_key;
  std::string from_name;
  std::string from_email;
  std::vector<model::Address> to, cc, bcc, reply_to;
  std::string date;  // RFC 3339, never empty
  std::string body_text;
  std::optional<std::string> body_html;  // sanitised
  model::HiddenParts hidden;
  std::vector<ParsedAttachment> attachments;
  std::string raw_hash;  // SHA-256 of the raw bytes, lower-case hex
  std::uint64_t size = 0;
  bool is_bulk = false;
  bool operator==(const ParsedMessage&) const = default;
};

}  // namespace wrenpost::mime
