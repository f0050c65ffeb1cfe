/*
 * Counts the calls by which the process changes files and ends it with SIGKILL right before the
 * chosen one. The wrappers share a shape: look up the real function once, count a step, then
 * forward the arguments and hand back the real result. One counter serves all wrappers and
 * threads, so a step's number is its place in the process-wide order of calls, not in one thread
 * or one file.
 */
#include "kill_points.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace wrenpost::testing {

namespace {

std::atomic<long> g_steps{0};

// Read once, at the first step, so later changes to the environment have no effect. Unset or empty
// gives -1, which no count reaches, as counting starts at 1: the process then runs to its end.
long kill_step() {
  static const long step = [] {
    const char* value = std::getenv("CRASH_KILL_STEP");
    return value && *value ? std::atol(value) : -1L;
  }();
  return step;
}

void step() {
  // fetch_add returns the count before this call, so adding 1 gives this call's own number,
  // different for each thread that arrives. With N=3 the third call reads 2, 2 + 1 matches, and
  // two effects remain on disk. SIGKILL runs no handlers or destructors, so nothing is tidied up
  // on the way out.
  if (g_steps.fetch_add(1, std::memory_order_relaxed) + 1 == kill_step()) ::kill(::getpid(), SIGKILL);
}

// The C library's own function of that name.
template <typename Function>
Function next(const char* name) {
  // RTLD_NEXT starts the search after the object this code is in. An ordinary lookup could find
  // the wrapper itself, which would then call itself without end.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

long kill_point_steps() { return g_steps.load(); }

}  // namespace wrenpost::testing

using wrenpost::testing::next;
using wrenpost::testing::step;

// Defined in the executable, these take the place of the C library's functions for every library
// the program loads (SQLite's writes and flushes among them). Standard output and error are no
// steps: the driver's own answers go there.
extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > 2) step();
  return real(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  step();
  return real(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  step();
  return real(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (fd > 2) step();
  return real(fd, parts, count);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  step();
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  step();
  return real(from_dir, from, to_dir, to);
}

int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  step();
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  step();
  return real(dir, path, flags);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  step();
  return real(fd);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  step();
  return real(fd);
}

int ftruncate(int fd, off_t length) {
  static const auto real = next<int (*)(int, off_t)>("ftruncate");
  step();
  return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
  step();
  return real(fd, length);
}

}  // extern "C"
