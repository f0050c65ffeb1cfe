/*
 * Turns what the user typed into an FTS5 query of quoted prefix terms that must all match, and
 * runs it. Text without a single term lists recent messages instead.
 */
#include "api/search.h"

#include "util/unicode.h"

namespace wrenpost::api {

namespace {

// Characters FTS5 gives a meaning to outside a quoted string.
bool is_query_syntax(char32_t c) {
  switch (c) {
    case '"': case '(': case ')': case '*': case '+': case '-': case ':':
    case '[': case '\\': case ']': case '^': case '{': case '}': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Syntax characters and white space both end a term: anna re:plan gives "anna"* AND "re"* AND
// "plan"*. Since the double quote is a separator too, no term can close its own quoting early.
std::optional<std::string> build_fts_query(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = util::next_char(text, pos);
    if (is_query_syntax(c) || util::is_white_space(c)) {
      if (!current.empty()) terms.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next term.
      current.clear();
    } else {
      util::append_utf8(current, c);  // invalid bytes become U+FFFD, never reach FTS5 raw
    }
  }
  // The last term has no separator after it.
  if (!current.empty()) terms.push_back(std::move(current));
  if (terms.empty()) return std::nullopt;

  std::string query;
  for (const std::string& term : terms) {
    if (!query.empty()) query += " AND ";
    query += '"';
    query += term;
    // The star stands outside the quotes, where FTS5 reads it as a prefix match.
    query += "\"*";
  }
  return query;
}

Result<std::vector<store::SearchHitDto>> search(const store::Store& store, std::string_view text,
                                                std::optional<std::int64_t> account_id, std::int64_t limit,
                                                std::int64_t offset) {
  std::optional<std::string> query = build_fts_query(text);
  // Reached for empty text and for input such as "-- *", which consists of separators alone.
  if (!query) return store::recent_messages(store, account_id, limit, offset);
  return store::search_messages(store, *query, account_id, limit, offset);
}

}  // namespace wrenpost::api
