#pragma once
// A crash at an exact statement: in a forked child, `arm_kill_point` gives the connection a SQL
// function that ends the child on the spot (support/forked_child.h) and a temporary trigger that
// calls it. The trigger lives only on that connection, so the parent and later opens never see it.
#include <string_view>

#include "db/sqlite.h"

namespace wrenpost::testing {

// The exit status of a child ended by its kill point: proves it died there and not elsewhere.
inline constexpr int kKilledAtPoint = 77;

// `trigger` is the rest of a CREATE TEMP TRIGGER statement after its name, calling kill_child(),
// e.g. "BEFORE UPDATE OF chat_id ON messages WHEN NEW.id = 3 BEGIN SELECT kill_child(); END".
// Returns false (and records a test failure) when the function or trigger cannot be made.
bool arm_kill_point(db::Connection& db, std::string_view trigger);

}  // namespace wrenpost::testing
