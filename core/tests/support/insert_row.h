#pragma once
// One fixture row written straight into a table: the statement's values bound by the caller.
#include <cstdint>
#include <functional>
#include <string_view>

#include "db/sqlite.h"

namespace wrenpost::testing {

// Runs the INSERT `sql` with the values `bind` sets; the new row's id, or -1 after failing the test.
std::int64_t insert_row(db::Connection& conn, std::string_view sql,
                        const std::function<void(db::Statement&)>& bind);

}  // namespace wrenpost::testing
