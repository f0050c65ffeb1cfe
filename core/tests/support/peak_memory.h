#pragma once
// How far a piece of work raises the process's peak resident memory.
#include <cstddef>
#include <functional>
#include <optional>

namespace wrenpost::testing {

// The rise of the peak resident memory above where it stood when `work` began; nothing where
// the peak cannot be reset (/proc/self/clear_refs).
std::optional<std::size_t> peak_growth(const std::function<void()>& work);

}  // namespace wrenpost::testing
