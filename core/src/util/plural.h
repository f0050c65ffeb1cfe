#pragma once
// Russian plural forms of a noun after a number.
#include <cstdint>
#include <string_view>

namespace wrenpost::util {

// `one` for 1, 21, 101…; `few` for 2-4, 22-24…; `many` for 0, 5-20, 25-30, 111…
constexpr std::string_view plural_ru(std::uint64_t n, std::string_view one, std::string_view few,
                                     std::string_view many) {
  const std::uint64_t mod10 = n % 10, mod100 = n % 100;
  if (mod10 == 1 && mod100 != 11) return one;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 10 || mod100 >= 20)) return few;
  return many;
}

}  // namespace wrenpost::util
