#pragma once
// Small UTF-8 helpers shared by the mail text functions. Invalid bytes never stop them: a byte
// that does not start a valid sequence reads as U+FFFD and counts as one character.
#include <cstddef>
#include <string>
#include <string_view>

namespace wrenpost::util {

// Reads the character at `pos` and moves `pos` past it.
char32_t next_char(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// Unicode lower-case mapping (context-free of locale).
std::string to_lower(std::string_view text);
// Only A-Z / a-z change: protocol words (IMAP atoms, SMTP keywords) compare without regard to
// ASCII case, and no locale may turn them into something else.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Number of characters; the byte length of the first `count` characters.
std::size_t char_count(std::string_view text);
std::size_t byte_length_of_chars(std::string_view text, std::size_t count);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace wrenpost::util
