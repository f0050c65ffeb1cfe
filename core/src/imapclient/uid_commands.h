#pragma once
// UID SEARCH and UID FETCH on a selected folder, and reading a FETCH response into its parts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "imapclient/message_flags.h"
#include "imapclient/response.h"
#include "imapclient/session.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::imapclient {

// What one "* n FETCH (...)" response carried; absent items stay empty.
struct FetchData {
  std::optional<std::uint32_t> uid;
  MessageFlags flags;
  std::optional<std::string> internal_date;  // as the server sent it
  std::optional<std::uint32_t> size;
  std::optional<std::string> body;           // BODY[] (the whole message)
  std::optional<std::string> header;         // BODY[HEADER]
};

// The FETCH data of a response, or none (and the response untouched) when it is no FETCH
// response. The message texts are moved out of the response, not copied: a body may be megabytes.
std::optional<FetchData> take_fetch(Response& response);

// "17-Jul-1996 02:44:25 -0700" → "1996-07-17T02:44:25-07:00"; none when it does not read.
std::optional<std::string> internal_date_rfc3339(std::string_view text);

// The UIDs as an IMAP set: each one listed, joined by ",".
std::string uid_set(const std::vector<std::uint32_t>& uids);

// How many UIDs a search answer may leave in memory: `keep` of them, the highest or the lowest.
// A server may answer with millions; only as many as the run can use are kept while parsing.
struct UidCap {
  std::size_t keep = SIZE_MAX;
  bool highest = true;
  std::uint32_t above = 0;  // UIDs up to this one are dropped at once
};

// "UID SEARCH <criterion>" within `limit`: the UIDs of every "* SEARCH" response, without repeats,
// ascending, at most `cap.keep` of them. A time-out fails with the session's "таймаут" error, of
// kind timeout.
asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session, std::string criterion,
                                                                Millis limit, UidCap cap);
inline asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session, std::string criterion,
                                                                       Millis limit) {
  return uid_search(session, std::move(criterion), limit, UidCap());
}

// Sorts, drops repeats and keeps `cap.keep` UIDs from the chosen end.
void trim_uids(std::vector<std::uint32_t>& uids, const UidCap& cap);

// Why a UID FETCH failed, so the caller can name the step.
enum class FetchStep { issue, read };
struct FetchFailure {
  FetchStep step = FetchStep::issue;
  Error error{""};  // of kind timeout when the step ran out of time
};

// "UID FETCH <set> <items>": issuing the command may take `issue_limit`, reading every answer
// another `read_limit`. Each FETCH response goes to `on_fetch`; others are queued as unsolicited.
asio::awaitable<std::optional<FetchFailure>> uid_fetch(ImapSession& session, std::string set, std::string items,
                                                       Millis issue_limit, Millis read_limit,
                                                       std::function<void(FetchData)> on_fetch);

}  // namespace wrenpost::imapclient
