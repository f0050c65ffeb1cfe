#pragma once
// One goal row of a benchmark, in the form make bench's summary collects:
//   goal <bench> <row> <value> <op> <target>
// where op is "<=" or ">=" and the row may hold spaces (the last three fields are fixed).
#include <cstdio>
#include <string_view>

namespace wrenpost::testenv {

inline bool goal_met(double value, std::string_view op, double target) {
  return op == ">=" ? value >= target : value <= target;
}

// Prints the row and answers whether it is met, so a program can also end non-zero on its own.
inline bool print_goal(std::string_view bench, std::string_view row, double value, std::string_view op,
                       double target) {
  std::printf("goal %.*s %.*s %.4g %.*s %.4g\n", static_cast<int>(bench.size()), bench.data(),
              static_cast<int>(row.size()), row.data(), value, static_cast<int>(op.size()), op.data(), target);
  std::fflush(stdout);
  return goal_met(value, op, target);
}

}  // namespace wrenpost::testenv
