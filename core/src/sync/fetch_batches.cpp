/*
 * Cuts UID lists into batches by count or by count and bytes, finds which UIDs an answer left out,
 * and words the error of a failed fetch. These are pure functions that keep the input order and
 * hold no state.
 */
#include "sync/fetch_batches.h"

#include <algorithm>

#include <fmt/format.h>

namespace wrenpost::sync {

// `size` must be above zero, or the loop would never advance. 450 values with size 200 give
// batches of 200, 200 and 50; an empty list gives none.
std::vector<std::vector<std::uint32_t>> split_batches(const std::vector<std::uint32_t>& values, std::size_t size) {
  std::vector<std::vector<std::uint32_t>> out;
  for (std::size_t i = 0; i < values.size(); i += size) {
    out.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(i),
                     values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), i + size)));
  }
  return out;
}

std::vector<std::vector<std::uint32_t>> body_batches(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& sizes,
                                                     std::size_t count, std::uint64_t bytes) {
  std::vector<std::vector<std::uint32_t>> out;
  std::uint64_t in_last = 0;
  for (const auto& [uid, size] : sizes) {
    // With a budget of 100, sizes 60, 50, 120, 10 become four batches: 60+50 is over, 120 is over
    // by itself, and 120+10 is over again.
    if (out.empty() || out.back().size() >= count || (!out.back().empty() && in_last + size > bytes)) {
      out.emplace_back();
      in_last = 0;
    }
    out.back().push_back(uid);
    in_last += size;
  }
  return out;
}

std::vector<std::uint32_t> left_out(const std::vector<std::uint32_t>& asked, const std::unordered_set<std::uint32_t>& got) {
  std::vector<std::uint32_t> out;
  for (auto uid : asked) {
    if (!got.count(uid)) out.push_back(uid);
  }
  return out;
}

Error fetch_error(const imapclient::FetchFailure& failure, std::string_view timeout_issue,
                  std::string_view timeout_read, std::string_view context, const std::string& set) {
  if (failure.error.is(ErrorKind::timeout)) {
    // The texts are checked only at run time, so a malformed placeholder throws here.
    return Error(ErrorKind::timeout, fmt::format(fmt::runtime(failure.step == imapclient::FetchStep::issue ? timeout_issue : timeout_read),
                             set));
  }
  return failure.error.context(fmt::format(fmt::runtime(context), set));
}

}  // namespace wrenpost::sync
