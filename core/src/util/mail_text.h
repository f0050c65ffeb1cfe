#pragma once
// Normal forms of the values mail carries (addresses, Message-IDs, subjects, file names) and the
// small text transformations every part of the program compares and displays them with.
// All of these are pure and never fail; invalid UTF-8 is read as U+FFFD, never rejected.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wrenpost::util {

// Trimmed, outer '<'s and '>'s removed, lower-cased: "<A@B>" -> "a@b". May be empty.
std::string normalize_email(std::string_view text);
// "<id>" with the letter case kept, or "" when nothing is left.
std::string normalize_message_id(std::string_view text);
// Ids of a References-like header, each in angle brackets, in text order (duplicates kept).
std::vector<std::string> parse_message_ids(std::string_view text);

// The topic key of a subject: reply/forward prefixes and list tags gone, spaces collapsed, lower case.
std::string subject_key_of(std::string_view subject);
// The subject as a chat title shows it: the leading run of reply prefixes removed.
std::string clean_subject(std::string_view subject);

// Rough plain text of HTML (scripts and styles dropped, a few references decoded). Words stay apart
// where blocks meet: <br>, <hr> and the end of a block element end a line, the end of a table cell
// is a space; other tags join their neighbours.
// Reads the document once; holds nothing of it but the text it returns (html_text.cpp).
std::string html_to_text(std::string_view html);
// What the end tag of an element (its lower-case name) reads as in html_to_text: a line feed for a
// block element, a space for a table cell, 0 (nothing) for any other.
char html_end_tag_separator(std::string_view name);
// The same with every non-breaking space read as a plain space, as the tree's text rendering has them.
std::string html_to_text_plain_spaces(std::string_view html);
// html_to_text done as the chain of whole-text pattern rewrites that defines it (script blocks,
// style blocks, break tags, cell ends, any tag, each reference in turn, normalize_text), a copy of the text
// at each step. html_to_text gives the same text; this is what it is checked against.
std::string html_to_text_by_patterns(std::string_view html);
// No carriage returns, no trailing spaces on lines, at most two empty lines in a row.
std::string normalize_text(std::string_view text);

// A base name safe to create on disk; never empty.
std::string sanitize_filename(std::string_view name);
// One line of about `max_chars` characters, ending in "…" when cut.
std::string preview_text(std::string_view text, std::size_t max_chars);

}  // namespace wrenpost::util
