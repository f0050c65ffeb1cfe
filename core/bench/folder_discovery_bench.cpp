// Folder discovery over very long folder lists (a server may list hundreds of thousands): the time
// for sixteen times the folders, as a ratio in one run. Linear work gives about 16, searching a
// list again for every folder about 256.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sync/folder_roles.h"
#include "testenv/bench_goal.h"

namespace {

using wrenpost::sync::FolderEntry;

std::vector<FolderEntry> folders(std::size_t n) {
  std::vector<FolderEntry> entries;
  for (std::size_t i = 0; i < n; ++i) entries.push_back({"Folder " + std::to_string(i), {"hasnochildren"}});
  entries.push_back({"Folder 7", {}});  // a repeat is visited once
  return entries;
}

// Best of five: the figure is the work, not the machine's other load.
double best_seconds(const std::vector<FolderEntry>& entries) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto started = std::chrono::steady_clock::now();
    const auto roles = wrenpost::sync::assign_roles(entries);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (roles.others.size() != entries.size() - 1) {
      std::fprintf(stderr, "folder discovery kept %zu of %zu folders\n", roles.others.size(), entries.size() - 1);
      std::exit(1);
    }
  }
  return best;
}

}  // namespace

int main() {
  const double small = best_seconds(folders(2'500));
  const double large = best_seconds(folders(40'000));
  std::printf("folder discovery: 2,500 folders %.2f ms, 40,000 folders %.2f ms: ratio %.0f (linear about 16, "
              "quadratic about 256; goal < 64)\n",
              small * 1e3, large * 1e3, large / small);
  wrenpost::testenv::print_goal("folder_discovery_bench", "40,000/2,500 folders time", large / small, "<=", 64);
  return 0;
}
