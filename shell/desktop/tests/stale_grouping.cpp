// Test tool: marks the chats of a data folder as grouped by older rules, so that the next start of
// the program regroups them. Usage: stale_grouping DATA_DIR (the program must not be running).
#include <cstdio>

#include "api/core.h"
#include "store/grouping_marker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stale_grouping DATA_DIR\n");
    return 2;
  }
  auto core = wrenpost::api::Core::open(argv[1]);
  if (!core) {
    std::fprintf(stderr, "stale_grouping: %s\n", core.error().display().c_str());
    return 1;
  }
  auto marked = (*core)->store().put_setting(wrenpost::store::kGroupingVersionKey, "0");
  if (!marked) {
    std::fprintf(stderr, "stale_grouping: %s\n", marked.error().display().c_str());
    return 1;
  }
  return 0;
}
