/*
 * Prepares one INSERT, has the caller bind its values, runs it and reads the new id from the same
 * connection, so the caller must keep other inserts off that connection meanwhile.
 */
#include "support/insert_row.h"

#include <gtest/gtest.h>

namespace wrenpost::testing {

std::int64_t insert_row(db::Connection& conn, std::string_view sql,
                        const std::function<void(db::Statement&)>& bind) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error().full_text());
  if (!stmt.ok()) return -1;
  bind(*stmt);
  auto done = stmt->run();
  EXPECT_TRUE(done.ok()) << sql << ": " << (done.ok() ? "" : done.error().full_text());
  return done.ok() ? conn.last_insert_rowid() : -1;
}

}  // namespace wrenpost::testing
