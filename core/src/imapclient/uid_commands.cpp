/*
 * Builds UID SEARCH and UID FETCH on top of the session's command loop and reads their untagged
 * answers while they arrive. uid_search() gathers numbers through a handler and calls trim_uids()
 * both during and after the reading, which bounds memory and gives the final order. uid_fetch()
 * passes each response through take_fetch() and hands the result straight to the caller, so
 * message bodies are not collected here. The remaining functions convert text: a UID list into a
 * set, and a server date into RFC 3339.
 */
#include "imapclient/uid_commands.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "util/unicode.h"

namespace wrenpost::imapclient {

namespace {

using util::ascii_upper;

// Empty text counts as no number. Signs and spaces are refused too, which std::stoi would accept.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<FetchData> take_fetch(Response& response) {
  if (response.kind != Response::Kind::untagged || response.data_name() != "FETCH") return std::nullopt;
  // "* n FETCH (items)": the list is the last data item.
  Value* list = nullptr;
  for (auto& v : response.data) {
    // There is no break, so the last list wins if several are present.
    if (v.is_list()) list = &v;
  }
  FetchData out;
  // A FETCH without a list still counts as one: the caller gets empty data, not none, and so
  // treats the response as consumed.
  if (!list) return out;
  auto& items = list->items;
  // Items come as name and value pairs, so the step is two; a name left at the end without a value
  // is ignored.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const Value& key = items[i];
    Value& value = items[i + 1];
    if (key.kind != Value::Kind::atom) continue;
    std::string name = ascii_upper(key.text);
    if (name == "UID") {
      out.uid = value.as_number();
    } else if (name == "RFC822.SIZE") {
      out.size = value.as_number();
    } else if (name == "FLAGS" && value.is_list()) {
      out.flags = MessageFlags::read(value);
    } else if (name == "INTERNALDATE" && (value.kind == Value::Kind::quoted || value.kind == Value::Kind::literal)) {
      // Moving the text empties it in the response, so the response must not be read for its
      // contents afterwards.
      out.internal_date = std::move(value.text);
    } else if (name == "BODY[]" && !value.is_nil() && value.is_string()) {
      // A NIL body leaves the field unset, which keeps it apart from a body that is present but
      // empty.
      out.body = std::move(value.text);
    } else if (name == "BODY[HEADER]" && !value.is_nil() && value.is_string()) {
      out.header = std::move(value.text);
    }
  }
  return out;
}

// A space-padded day works as well: " 1-Feb-2024 03:04:05 +0530" becomes
// "2024-02-01T03:04:05+05:30".
std::optional<std::string> internal_date_rfc3339(std::string_view text) {
  // dd-Mon-yyyy hh:mm:ss +zzzz, the day possibly space-padded.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  static constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  auto dash = text.find('-');
  // The dash must follow one or two characters, which also keeps the std::stoi call below within
  // two digits.
  if (dash == std::string_view::npos || dash == 0 || dash > 2) return std::nullopt;
  std::string day(text.substr(0, dash));
  if (!all_digits(day)) return std::nullopt;
  text.remove_prefix(dash + 1);
  // The sum is 23, the length of "Feb-2024 03:04:05 +0530". It must be checked before the fixed
  // offsets below, since they index the text directly.
  if (text.size() < 3 + 1 + 4 + 1 + 8 + 1 + 5) return std::nullopt;
  // Upper-casing makes the month match in any letter case; a name not in the table leaves
  // month_number at 0.
  std::string month = ascii_upper(text.substr(0, 3));
  int month_number = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == month) month_number = static_cast<int>(i) + 1;
  }
  if (month_number == 0 || text[3] != '-') return std::nullopt;
  std::string_view year = text.substr(4, 4);
  std::string_view time = text.substr(9, 8);
  std::string_view zone = text.substr(18, 5);
  // The earlier test set only the minimum length; this one also refuses trailing text.
  if (text[8] != ' ' || text[17] != ' ' || text.size() != 23) return std::nullopt;
  if (!all_digits(year) || time[2] != ':' || time[5] != ':') return std::nullopt;
  for (std::size_t i : {0, 1, 3, 4, 6, 7}) {
    if (time[i] < '0' || time[i] > '9') return std::nullopt;
  }
  if ((zone[0] != '+' && zone[0] != '-') || !all_digits(zone.substr(1))) return std::nullopt;
  int d = std::stoi(day);
  if (d < 1 || d > 31) return std::nullopt;
  return fmt::format("{}-{:02}-{:02}T{}{}{}:{}", year, month_number, d, time, zone[0], zone.substr(1, 2),
                     zone.substr(3, 2));
}

// {3, 7, 8} becomes "3,7,8"; runs are not shortened to "7:8". An empty list gives an empty string,
// which is no valid IMAP set, so callers need at least one UID.
std::string uid_set(const std::vector<std::uint32_t>& uids) {
  std::string out;
  for (auto uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

// {9, 3, 5, 3} with keep 2 is sorted and reduced to {3, 5, 9}, then cut to {5, 9} for the highest
// or {3, 5} for the lowest. Sorting must come first, because std::unique removes only neighbouring
// repeats.
void trim_uids(std::vector<std::uint32_t>& uids, const UidCap& cap) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() <= cap.keep) return;
  if (cap.highest) {
    uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(cap.keep));
  } else {
    uids.resize(cap.keep);
  }
}

asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(ImapSession& session, std::string criterion,
                                                                Millis limit, UidCap cap) {
  std::vector<std::uint32_t> uids;
  // Trimmed whenever it holds twice the cap, so memory stays bounded however long the answer.
  const std::size_t trim_at = cap.keep > SIZE_MAX / 2 ? SIZE_MAX : std::max<std::size_t>(2 * cap.keep, 1024);
  ImapSession::UntaggedHandler collect = [&uids, &cap, trim_at](const Response& r) {
    if (r.data_name() != "SEARCH") return false;
    // Starts at 1 to pass over the response's name.
    for (std::size_t i = 1; i < r.data.size(); ++i) {
      // With above at 100, UID 100 is dropped and 101 kept. Items that are not numbers are
      // skipped.
      if (auto n = r.data[i].as_number(); n && *n > cap.above) uids.push_back(*n);
      // Trimming midway loses nothing from the result: a UID dropped here already has `keep`
      // better ones ahead of it.
      if (uids.size() >= trim_at) trim_uids(uids, cap);
    }
    return true;
  };
  auto done = co_await session.command("UID SEARCH " + criterion, limit, std::move(collect));
  if (!done.ok()) co_return std::move(done).error();
  // Needed even for short answers, which never reach trim_at and may arrive unsorted or with
  // repeats.
  trim_uids(uids, cap);
  co_return uids;
}

asio::awaitable<std::optional<FetchFailure>> uid_fetch(ImapSession& session, std::string set, std::string items,
                                                       Millis issue_limit, Millis read_limit,
                                                       std::function<void(FetchData)> on_fetch) {
  auto issue_deadline = ImapSession::Clock::now() + issue_limit;
  auto tag = co_await session.send_command(fmt::format("UID FETCH {} {}", set, items), issue_deadline);
  if (!tag.ok()) {
    co_return FetchFailure{FetchStep::issue, std::move(tag).error()};
  }
  // Runs while the answer is still being read, so on_fetch may have received messages before a
  // later failure is returned.
  ImapSession::UntaggedHandler handle = [&on_fetch](Response& r) {
    auto data = take_fetch(r);
    if (!data) return false;
    on_fetch(std::move(*data));
    return true;
  };
  // Taken only after the command has gone out, so slow sending does not eat into the time for
  // reading.
  auto read_deadline = ImapSession::Clock::now() + read_limit;
  auto tagged = co_await session.await_tagged(std::move(tag).value(), read_deadline, std::move(handle),
                                              ImapSession::ContinuationHandler());
  if (!tagged.ok()) {
    co_return FetchFailure{FetchStep::read, std::move(tagged).error()};
  }
  // await_tagged() returns NO and BAD as ordinary replies, so they are turned into errors here.
  // The connection stays open after them.
  if (tagged->status != "OK") co_return FetchFailure{FetchStep::read, session.tagged_error(*tagged)};
  // An empty result means success.
  co_return std::nullopt;
}

}  // namespace wrenpost::imapclient
