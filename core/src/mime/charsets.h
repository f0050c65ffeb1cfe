#pragma once
// Bytes in a mail charset to UTF-8: the declared charset when there is one, else a guess (UTF-8
// first, then the Cyrillic code pages this program's users get most, then ICU's detector).
#include <optional>
#include <string>
#include <string_view>

namespace wrenpost::mime {

// `bytes` read as `charset` (names as mail writes them, aliases included); a charset nobody knows
// is guessed as if none were declared. A byte sequence the charset does not define becomes U+FFFD
// and the rest is still read in it. NUL characters become U+FFFD, so the text survives any
// C-string reader.
std::string charset_to_utf8(std::string_view bytes, std::string_view charset);

// The charset 8-bit text without a declared one is most likely in: UTF-8 (also with characters
// cut short), Russian in windows-1251 or KOI8-R (told apart by where the lower-case letters fall),
// what the detector is sure of, else windows-1252 (or Latin-1 when that leaves bytes undefined).
std::string guess_charset(std::string_view bytes);

// `bytes` in `declared` when given, else in the guessed charset. "us-ascii" over 8-bit bytes
// counts as undeclared: the sender's program did not know what it was sending.
std::string text_to_utf8(std::string_view bytes, std::optional<std::string_view> declared);
// The same for bytes the caller gives up: when they are the UTF-8 text already (the usual case, and
// that of letters of megabytes), they are returned as they are rather than copied.
std::string text_to_utf8(std::string&& bytes, std::optional<std::string_view> declared);

// The charset an HTML document names in its first <meta> (charset= or http-equiv content).
std::optional<std::string> html_meta_charset(std::string_view html);

}  // namespace wrenpost::mime
