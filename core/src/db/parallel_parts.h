#pragma once
// A few helper threads that the page encryption of large writes is spread over.
#include <cstddef>
#include <functional>

namespace wrenpost::db {

// How many parts run_parts can run at once: the calling thread plus the helpers.
std::size_t parallel_width();

// Runs work(0) .. work(parts - 1) and returns once all have finished. Part 0 runs on the calling
// thread; the others run on the helpers, or on the calling thread too when the helpers are busy
// with another caller's parts (or parts exceeds parallel_width()). work must not throw.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work);

}  // namespace wrenpost::db
