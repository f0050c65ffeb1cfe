#pragma once
// URL form encoding: what goes into authorization addresses and token request bodies, and the
// query of the browser's redirect.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenpost::oauth {

// "name=value&..." with both sides percent-encoded (util/percent_encoding.h), in the order given.
std::string encode_form(const std::vector<std::pair<std::string, std::string>>& fields);

// Splits at "&"; pieces without "=" are skipped; names are taken as they stand, values decoded
// ("+" is a space, %XX a byte, "%" before two non-hex characters becomes "?") and read as UTF-8
// with broken sequences replaced by U+FFFD. A later name replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view query);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace wrenpost::oauth
