#pragma once
// The search field: the user's words become an FTS5 query of quoted prefix terms that must all
// occur; a text without words lists the newest messages instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/search.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

// `"word"* AND "other"*`, or nothing when the text holds no word. FTS5 operators, column filters
// and quotes in the text are turned into separators, so the text can never change the query's
// structure.
std::optional<std::string> build_fts_query(std::string_view text);

// Best hits first, or the newest messages when the text has no word. Limit and offset go to
// SQLite as they are (a negative limit is no limit).
Result<std::vector<store::SearchHitDto>> search(const store::Store& store, std::string_view text,
                                                std::optional<std::int64_t> account_id, std::int64_t limit,
                                                std::int64_t offset);

}  // namespace wrenpost::api
