// Crashes on purpose in the way its second argument names, with the crash hook writing to the
// logs folder given first.
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "crash/crash_hook.h"

namespace {

[[gnu::noinline]] void write_through(volatile int* p) { *p = 1; }

#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int recurse(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  wrenpost::shell::install_crash_hook(argv[1]);
  const std::string mode = argv[2];
  if (mode == "segv-main") write_through(nullptr);
  if (mode == "segv-worker") std::thread([] { write_through(nullptr); }).join();
  if (mode == "overflow-worker")
    std::thread([] {
      wrenpost::shell::install_thread_signal_stack();
      recurse(0);
    }).join();
  if (mode == "throw-text") std::thread([] { throw std::runtime_error("сломалось: \"x\""); }).join();
  if (mode == "throw-other") throw 42;
  if (mode == "abort") std::abort();
  if (mode == "pipe") {
    std::raise(SIGPIPE);
    return 0;  // ignored: the program goes on
  }
  return 3;
}
