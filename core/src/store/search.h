#pragma once
// Full-text search statements: hits of an FTS5 query, and the newest messages as hits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

struct SearchHitDto {
  std::int64_t message_id = 0;
  std::optional<std::int64_t> chat_id;
  std::string chat_title;  // empty when the message has no chat
  std::string subject;
  std::string snippet;  // matched words between <b> and </b>; the text itself is not escaped
  std::string date;
  std::string from_name;
  bool operator==(const SearchHitDto&) const = default;
};

// Hits of a query built by api::build_fts_query, best first (BM25), live messages only.
Result<std::vector<SearchHitDto>> search_messages(const Store& store, std::string_view fts_query,
                                                  std::optional<std::int64_t> account_id, std::int64_t limit,
                                                  std::int64_t offset);
// The newest live messages as hits, the excerpt being the start of the stored snippet or body.
Result<std::vector<SearchHitDto>> recent_messages(const Store& store, std::optional<std::int64_t> account_id,
                                                  std::int64_t limit, std::int64_t offset);

}  // namespace wrenpost::store
