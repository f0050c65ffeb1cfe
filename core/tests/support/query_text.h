#pragma once
// A query's rows as one text, for comparing with an expected value: columns joined by "|", each
// row ended by ";"; a failure reads "error: <text>".
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace wrenpost::testing {

std::string query_text(db::Connection& conn, std::string_view sql);

}  // namespace wrenpost::testing
