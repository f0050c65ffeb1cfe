#pragma once
// Modified UTF-7, the encoding of non-ASCII IMAP folder names ("Проекты" is "&BB8EQAQ+BDUEOgRCBEs-").
// Folder names travel and are stored in that encoded form; these turn them into text for people
// and back.
#include <string>
#include <string_view>

#include "util/error.h"

namespace wrenpost::imapclient {

// Encoded name to UTF-8. Malformed input (bad Base64, odd lengths, lone surrogates, an encoded
// run that only holds ASCII) is an error.
Result<std::string> decode_modified_utf7(std::string_view encoded);
// UTF-8 text to its encoded form. Invalid UTF-8 is an error.
Result<std::string> encode_modified_utf7(std::string_view utf8);

}  // namespace wrenpost::imapclient
