#pragma once
// A few helper threads that the page encryption of large writes is spread over.
#include <cstddef>
#include <functional>

namespace wrenpost::db {

// How many parts run_parts can run at once: the calling thread plus the helpers.
std::size_t parallel_width();

// Runs work(0) .. work(parts - 1) and returns once all have finished. The calling thread and the
// helpers each take the next part not yet taken (no two parts with the same number ever run at
// once); the calling thread runs them all when the helpers are busy with another caller's parts.
// work must not throw.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& work);

}  // namespace wrenpost::db
