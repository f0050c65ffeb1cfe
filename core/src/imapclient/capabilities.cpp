/*
 * Gathers the words of untagged CAPABILITY responses into one upper-cased list; each read appends
 * to it, and has() scans it from the start.
 */
#include "imapclient/capabilities.h"

#include <algorithm>

#include "util/unicode.h"

namespace wrenpost::imapclient {

bool Capabilities::read(const Response& response) {
  if (response.kind != Response::Kind::untagged || response.data_name() != "CAPABILITY") return false;
  // Item 0 is the word CAPABILITY itself, so the capabilities start at 1.
  for (std::size_t i = 1; i < response.data.size(); ++i) words_.push_back(util::ascii_upper(response.data[i].text));
  return true;
}

bool Capabilities::has(std::string_view name) const {
  return std::any_of(words_.begin(), words_.end(), [name](const std::string& word) { return util::ascii_iequals(word, name); });
}

}  // namespace wrenpost::imapclient
