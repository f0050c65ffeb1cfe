/*
 * Registers an SQL function that ends the process, then creates the temporary trigger that calls
 * it, in that order so the trigger cannot fire without its function.
 */
#include "support/kill_point.h"

#include <gtest/gtest.h>

#include <string>

#include "support/forked_child.h"

namespace wrenpost::testing {

namespace {

// A failed expectation in the child replaces this status, so seeing it also means none had failed.
void kill_child(sqlite3_context*, int, sqlite3_value**) { end_child_now(kKilledAtPoint); }

}  // namespace

bool arm_kill_point(db::Connection& db, std::string_view trigger) {
  const int rc = sqlite3_create_function_v2(db.raw(), "kill_child", 0, SQLITE_UTF8, nullptr, kill_child, nullptr,
                                            nullptr, nullptr);
  EXPECT_EQ(rc, SQLITE_OK);
  if (rc != SQLITE_OK) return false;
  Status made = db.exec("CREATE TEMP TRIGGER kill_point " + std::string(trigger));
  EXPECT_TRUE(made.ok()) << made.error().full_text();
  return made.ok();
}

}  // namespace wrenpost::testing
