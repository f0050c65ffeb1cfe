/*
 * Resets the kernel's peak mark, runs the work, then compares the new peak with the resident size
 * just before it.
 */
#include "support/peak_memory.h"

#include <fstream>
#include <string>

namespace wrenpost::testing {

namespace {

// Values in this file are in kB: "VmRSS: 2048 kB" gives 2,097,152 bytes. A missing field gives 0.
std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size())) * 1024;
  return 0;
}

}  // namespace

std::optional<std::size_t> peak_growth(const std::function<void()>& work) {
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";
  reset.flush();
  if (!reset) return std::nullopt;
  const std::size_t before = status_bytes("VmRSS:");
  work();
  const std::size_t peak = status_bytes("VmHWM:");
  return peak > before ? peak - before : 0;
}

}  // namespace wrenpost::testing
