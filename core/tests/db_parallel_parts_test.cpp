// The helper threads that large page writes are spread over: every part of a job runs exactly once
// and has finished when the call returns, whoever takes it, also with more parts than threads and
// with several callers at once (one of them then does its parts alone).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/parallel_parts.h"

namespace wrenpost::db {
namespace {

// Runs `jobs` jobs of `parts` parts each; every part counts itself. False if a part ran twice,
// never, or after its call returned.
bool every_part_once(std::size_t jobs, std::size_t parts, bool slow_first_part) {
  for (std::size_t job = 0; job < jobs; ++job) {
    std::vector<std::atomic<int>> runs(parts);
    run_parts(parts, [&](std::size_t part) {
      if (slow_first_part && part == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      runs[part].fetch_add(1);
    });
    for (auto& count : runs)
      if (count.load() != 1) return false;
  }
  return true;
}

TEST(ParallelParts, EveryPartRunsOnceBeforeTheCallReturns) {
  const std::size_t width = parallel_width();
  for (std::size_t parts : {std::size_t{1}, width, 2 * width + 1, std::size_t{64}}) {
    EXPECT_TRUE(every_part_once(200, parts, false)) << parts << " parts";
    EXPECT_TRUE(every_part_once(20, parts, true)) << parts << " parts, one slow";
  }
}

TEST(ParallelParts, CallersAtOnceEachGetEveryPartOnce) {
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      if (!every_part_once(300, 2 * parallel_width(), false)) failures.fetch_add(1);
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace wrenpost::db
