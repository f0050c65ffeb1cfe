/*
 * Steps through a query and appends each row to one string, so rows (1, a) and (2, b) give
 * "1|a;2|b;". An error midway drops the rows gathered so far.
 */
#include "support/query_text.h"

namespace wrenpost::testing {

std::string query_text(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return "error: " + stmt.error().full_text();
  std::string out;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return "error: " + row.error().full_text();
    if (!*row) break;
    for (int i = 0; i < stmt->column_count(); ++i) out += (i ? "|" : "") + stmt->column_text(i);
    out += ";";
  }
  return out;
}

}  // namespace wrenpost::testing
