/*
 * Regroups the stored chats through chat::rebuild_all_chats, either whenever asked or only when
 * the stored grouping version is behind the built-in one.
 */
#include "api/regroup.h"

#include "chat/rebuild.h"
#include "store/grouping_marker.h"
#include "store/stats.h"
#include "util/log.h"

namespace wrenpost::api {

namespace {
constexpr std::string_view kLogTarget = "wrenpost_core::api";
}

Result<std::int64_t> rebuild_chats(const store::Store& store) {
  // Counted before the rebuild only for the log line.
  const std::int64_t before = WP_TRY(store::count_chats(store));
  WP_TRY(chat::rebuild_all_chats(store));
  const std::int64_t after = WP_TRY(store::count_chats(store));
  log::info(kLogTarget, "чаты пересобраны", {{"before", before}, {"after", after}});
  return after;
}

Result<bool> ensure_grouping_version(const store::Store& store) {
  const std::int64_t version = WP_TRY(store::stored_grouping_version(store));
  // A stored version above the built-in one also passes: with 3 built in, 3 and 4 return false and
  // 2 goes on.
  if (version >= store::kGroupingVersion) return false;
  const std::int64_t messages = WP_TRY(store::count_messages(store));
  if (messages > 0) {
    log::info(kLogTarget, "правила группировки изменились, пересобираю чаты",
              {{"stored", version}, {"target", store::kGroupingVersion}, {"messages", messages}});
    WP_TRY(chat::rebuild_all_chats(store));
  }
  // Also reached with no messages, so an empty store is marked without a rebuild and mail that
  // arrives later causes no regrouping at the next start.
  WP_TRY(store::mark_grouping_current(store));
  return messages > 0;
}

}  // namespace wrenpost::api
