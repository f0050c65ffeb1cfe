#pragma once
// The rank window: an FTS5 function that ranks a search by FTS5's own bm25 while skipping the
// rows that cannot reach its page.
//
// `ORDER BY rank` computes bm25 for every hit, each a look-up of the row's length, after a pass
// over each phrase's hits to weigh it, then sorts them all, although only a page is shown. The
// window keeps the best scores among rows already in the result; a row whose score cannot reach
// the worst of them is dropped on an upper bound taken from its hit list alone, before its
// length, the join and the excerpt are paid for. The rows that could reach it get bm25's score
// computed the way FTS5 computes it, so the page is exactly the fully ranked one. A query of one
// phrase is scored without the phrase's weight: one positive factor common to every row leaves
// the order as it is, and weighing it would cost a pass over all its hits.
//
// rank_window(messages_fts, size)      1 unless the row's score cannot reach the window
// rank_window(messages_fts, size, 1)   the row is in the result: remembers its score, returns it
//                                      (lower is better, as FTS5's rank)
// A size of 0 keeps no window (every row passes, every result row is scored).
#include <cstdint>
#include <string_view>

#include "db/sqlite.h"
#include "util/error.h"

namespace wrenpost::store {

// Adds rank_window to the connection (the store does it when it opens its connection).
Status add_rank_window(db::Connection& db);

// The window for a page: limit + offset rows; 0 (no window) for "no limit" or an absurd page.
std::int64_t rank_window_size(std::int64_t limit, std::int64_t offset);

}  // namespace wrenpost::store
