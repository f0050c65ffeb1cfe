#pragma once
// The rank window: an FTS5 function with which a ranked search skips rows that cannot reach its
// page.
//
// Ranking every hit of a common word with bm25 costs a size lookup per row, and FTS5's own
// `ORDER BY rank` then sorts all of them, although only a page is shown. The window keeps the best
// scores among rows already in the result; a row whose score cannot reach the worst of them is
// dropped before bm25, the join and the excerpt are paid for it. The order still comes from
// FTS5's bm25 (which is what `rank` is on this table), so the page is exactly the fully ranked one.
//
// rank_window(messages_fts, size)              1 unless an upper bound of the row's score misses
// rank_window(messages_fts, size, rank)        1 unless the row's exact score misses
// rank_window(messages_fts, size, rank, 1)     the row is in the result: remembers and returns rank
// A size of 0 keeps no window (every row passes).
#include <cstdint>
#include <string_view>

#include "store/sqlite.h"
#include "util/error.h"

namespace wrenpost::store {

// Adds rank_window to the connection (the store does it when it opens its connection).
Status add_rank_window(Connection& db);

// The window for a page: limit + offset rows; 0 (no window) for "no limit" or an absurd page.
std::int64_t rank_window_size(std::int64_t limit, std::int64_t offset);

}  // namespace wrenpost::store
