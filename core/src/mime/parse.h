#pragma once
// Raw message bytes to a ParsedMessage (GMime does the structural MIME work), and the helpers the
// parse is made of.
#include <optional>
#include <string>
#include <string_view>

#include "mime/parsed_message.h"
#include "util/error.h"

typedef struct _GMimeMessage GMimeMessage;
typedef struct _GMimeObject GMimeObject;

namespace wrenpost::mime {

// The one error text of a message that cannot be parsed.
inline constexpr std::string_view kParseError = "не удалось разобрать MIME-письмо";

// `arrival_date` is the server's receive time (RFC 3339) used when the Date header does not read.
// Fails only for bytes the MIME parser rejects; that error concerns this message alone.
Result<ParsedMessage> parse_message(std::string_view raw, const std::optional<std::string>& arrival_date);

// Mailing lists, automatic replies and robot senders.
bool detect_bulk(GMimeMessage* message, std::string_view sender_address);

// The text that stands for the message where plain text is needed (snippets, search).
std::string body_text_of(const ParsedMessage& message);

// Content-Disposition "filename", else Content-Type "name".
std::optional<std::string> attachment_filename(GMimeObject* part);

// RFC 2047 encoded words of a header text decoded one word at a time; white space between two
// encoded words is dropped. Unknown charsets read as UTF-8.
std::string decode_encoded_words(std::string_view text);

// The same text with each run of adjacent encoded words written as one UTF-8 word, for a header
// the MIME parser must still take apart (address lists, parameters): its own joining of words
// loses everything after a word that ends in Base64 padding.
std::string merge_encoded_words(std::string_view text);

// A raw header text as UTF-8 with its encoded words merged as above: raw 8-bit bytes inside a word
// are in that word's charset, and those outside any word in the charset they most likely are
// (guessed from them alone).
std::string header_to_utf8(std::string_view raw);

}  // namespace wrenpost::mime
