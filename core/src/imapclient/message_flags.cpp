/*
 * Sorts the items of a flag list into bits for the names in a fixed table and strings for the
 * rest.
 */
#include "imapclient/message_flags.h"

#include <array>
#include <string_view>
#include <utility>

#include "util/unicode.h"

namespace wrenpost::imapclient {

namespace {

constexpr std::array<std::pair<std::string_view, SystemFlag>, 6> kSystemFlags{{
    {"\\Seen", SystemFlag::seen},
    {"\\Answered", SystemFlag::answered},
    {"\\Flagged", SystemFlag::flagged},
    {"\\Deleted", SystemFlag::deleted},
    {"\\Draft", SystemFlag::draft},
    {"\\Recent", SystemFlag::recent},
}};

}  // namespace

MessageFlags MessageFlags::read(const Value& list) {
  MessageFlags out;
  // A value that is not a list has no items and gives an empty set.
  for (const Value& item : list.items) {
    bool system = false;
    for (const auto& [name, flag] : kSystemFlags) {
      if (util::ascii_iequals(item.text, name)) {
        out.system_ |= static_cast<std::uint8_t>(flag);
        system = true;
        break;
      }
    }
    // Keywords keep the server's order and repeats, while a repeated system flag sets the same bit
    // again.
    if (!system) out.keywords_.push_back(item.text);
  }
  return out;
}

}  // namespace wrenpost::imapclient
