#pragma once
// UID lists cut into the batches the fetch commands take, what a batch's answer left out, and the
// error of a failed batch fetch.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "imapclient/uid_commands.h"
#include "util/error.h"

namespace wrenpost::sync {

// Consecutive runs of at most `size` values, in order.
std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<std::uint32_t>& values, std::size_t size);

// Body batches over (UID, size) in order: at most `count` messages and `bytes` together each, a
// message larger than `bytes` alone.
std::vector<std::vector<std::uint32_t>> body_batches(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& sizes,
                                                     std::size_t count, std::uint64_t bytes);

// The UIDs of `asked` that are not in `got`, in the order asked.
std::vector<std::uint32_t> left_out(const std::vector<std::uint32_t>& asked, const std::unordered_set<std::uint32_t>& got);

// A time-out names the step that ran out of time (`timeout_issue` or `timeout_read`); any other
// failure keeps its kind with `context` added. Each text takes the UID set for its "{}".
Error fetch_error(const imapclient::FetchFailure& failure, std::string_view timeout_issue,
                  std::string_view timeout_read, std::string_view context, const std::string& set);

}  // namespace wrenpost::sync
